/*
 * Keeps one echo probe going at a time and turns its delay into a glyph, a colour and a text.
 * Update drives it each frame: PingCheck collects a finished probe and schedules the next,
 * OnWIFICheck classifies the last delay, and OnWIFIChange redraws. The address and the pause are
 * static, so all instances share them.
 */
#include "update/PingTools.h"

#include <cstdio>

#include "engine/Ping.h"
#include "engine/SceneObject.h"

namespace kestrel {

std::optional<std::string> PingTools::IP;
float PingTools::eachPingTime = 0;

void PingTools::SetIPAdress(const std::string& ipAdress, float interveTime) {
    IP = ipAdress;
    eachPingTime = interveTime;
}

PingIconType PingTools::Classify(float delayMs) {
    // Upper bounds are inclusive, and the index is the enum value: 50 gives 0 (Green_3), 120 gives
    // 2 (Green_1), and a delay above 650 falls through to Red_0.
    static constexpr float bounds[] = {50, 100, 200, 300, 350, 400, 450, 500, 550, 600, 650};
    for (int i = 0; i < 11; ++i)
        if (delayMs <= bounds[i]) return static_cast<PingIconType>(i);
    return Red_0;
}

PingTools::PingTools() = default;
PingTools::~PingTools() = default;

void PingTools::Start() {
    for (int i = 0; i < 12; ++i) {
        iconStructConfig[i].iconColor = i < 4 ? iconGreen : i < 8 ? iconYellow : iconRed;
        // Must follow the order of PingIconType: i = 5 (Yellow_2) gets yellow and glyph 3 - 1 = 2.
        iconStructConfig[i].wifiIconIndex = 3 - i % 4;
    }
    if (IP) SendPing();
}

void PingTools::Update() {
    if (!IP) return;
    // A component that started before an address was set sends its first probe now.
    if (!m_bProbing) SendPing();
    PingCheck();
    OnWIFICheck();
    OnWIFIChange();
}

void PingTools::SendPing() {
    if (!IP) return;
    ping = std::make_unique<engine::Ping>(*IP);
    // Stays true through the pause between probes, so Update does not send a second one while the
    // next is scheduled.
    m_bProbing = true;
}

void PingTools::PingCheck() {
    if (!ping || !ping->IsDone()) return;
    delayTime = static_cast<float>(ping->GetTime());
    // With ping empty, PingCheck returns early until the scheduled SendPing creates a new one, so
    // a result is scheduled from only once.
    ping.reset();
    Invoke("SendPing", [this] { SendPing(); }, eachPingTime);
}

void PingTools::OnWIFICheck() { currIconType = Classify(delayTime); }

void PingTools::OnWIFIChange() {
    // Glyphs are touched only when the class changes. A delay of 0 is Green_3 while lastIconType
    // starts as Green_0, so the indicator is drawn even before the first answer.
    if (currIconType != lastIconType) {
        const IconStruct& icon = iconStructConfig[currIconType];
        for (size_t i = 0; i < wifiSign.size(); ++i) {
            engine::Image* glyph = wifiSign[i].Get();
            if (!glyph) continue;
            if (static_cast<int>(i) == icon.wifiIconIndex) {
                glyph->color = icon.iconColor;
                glyph->GetSceneObject().SetActive(true);
                if (wifiVal_text) wifiVal_text->color = icon.iconColor;
            } else {
                glyph->GetSceneObject().SetActive(false);
            }
        }
        lastIconType = currIconType;
    }
    if (wifiVal_text) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(delayTime));
        wifiVal_text->SetText(text);
    }
}

}  // namespace kestrel
