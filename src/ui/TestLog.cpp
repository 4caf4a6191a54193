/*
 * Keeps a short static list of log entries, fed by PushLog and by a log hook that picks out
 * exceptions, and draws it over the game with the newest entry on top.
 */
#include "ui/TestLog.h"

namespace kestrel {

void TestLog::PushLog(std::string text, int type) {
    s_logs.push_back({type, std::move(text)});
    if (s_logs.size() > MAX_LOGS) s_logs.erase(s_logs.begin());
}

void TestLog::Awake() {
    // The list is static, so waking an instance also drops entries pushed earlier.
    s_logs.clear();
    exfontStyle = engine::GUIStyle{.textColor = {1, 0, 0, 1}, .fontSize = 25, .bBackground = false};
    fontStyle = engine::GUIStyle{.textColor = {1, 1, 0, 1}, .fontSize = 20, .bBackground = false};
    // The hook captures this, so OnDestroy has to remove it before the object goes.
    m_hook = engine::Log::AddHook(
        [this](const std::string& c, const std::string& s, engine::LogLevel l) { CaptureLog(c, s, l); });
}

void TestLog::OnDestroy() {
    engine::Log::Info("--------TestLog------OnDestroy");
    engine::Log::RemoveHook(m_hook);
}

void TestLog::CaptureLog(const std::string& condition, const std::string& stackTrace, engine::LogLevel type) {
    if (type == engine::LogLevel::eException) PushLog(condition, 1);
}

void TestLog::OnGUI() {
    float y = 20;
    for (auto it = s_logs.rbegin(); it != s_logs.rend(); ++it) {
        const bool bException = it->type == 1;
        engine::GUI::Label({150, y, 900, 55}, it->text, bException ? exfontStyle : fontStyle);
        y += bException ? 80 : 40;
    }
}

}  // namespace kestrel
