#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Image.h"
#include "engine/Ref.h"
#include "engine/Text.h"
#include "engine/Vector3.h"

namespace engine {
class Ping;
class SceneObject;
}  // namespace engine

namespace kestrel {

struct IconStruct {
    int wifiIconIndex = 0;
    engine::Color iconColor;
};

enum PingIconType : int {
    Green_3 = 0, Green_2, Green_1, Green_0,
    Yellow_3, Yellow_2, Yellow_1, Yellow_0,
    Red_3, Red_2, Red_1, Red_0,
};

// Shows the echo time to a server as a signal icon (one of four glyphs in one of three
// colours) and a text in milliseconds. Idle until the scripts give it an address through
// SetIPAdress; then it probes, classifies and redraws by itself, one probe at a time with a
// pause of eachPingTime seconds between them.
class PingTools : public engine::Behaviour {
    KESTREL_COMPONENT(PingTools, engine::Behaviour)

public:
    static std::optional<std::string> IP;
    static float eachPingTime;

    static void SetIPAdress(const std::string& ipAdress, float interveTime);
    // The class of a delay in milliseconds.
    static PingIconType Classify(float delayMs);

    PingTools();
    ~PingTools() override;

    void Start() override;
    void Update() override;
    unsigned WantedFrameSteps() const override { return eUpdate; }

    void SendPing();
    void PingCheck();
    void OnWIFICheck();
    void OnWIFIChange();

    std::unique_ptr<engine::Ping> ping;
    // Set by the scene: the indicator's root, its glyphs (four expected; exactly one is shown)
    // and the delay text. Missing pieces are skipped.
    engine::Ref<engine::SceneObject> wifiIcon;
    std::vector<engine::Ref<engine::Image>> wifiSign;
    engine::Ref<engine::Text> wifiVal_text;
    std::array<IconStruct, 12> iconStructConfig{};
    PingIconType currIconType = Green_3;
    PingIconType lastIconType = Green_0;
    engine::Color iconGreen{0.0f, 0.882f, 0.0f, 1.0f};
    engine::Color iconYellow{1.0f, 0.807f, 0.0f, 1.0f};
    engine::Color iconRed{1.0f, 0.0f, 0.0f, 1.0f};
    float delayTime = 0;

private:
    bool m_bProbing = false;  // a probe is in flight or the next one is scheduled
};

}  // namespace kestrel
