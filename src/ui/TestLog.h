#pragma once
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Gui.h"
#include "engine/Log.h"

namespace kestrel {

// The on-screen list of the latest log lines and exceptions, drawn over the game.
class TestLog : public engine::Behaviour {
    KESTREL_COMPONENT(TestLog, engine::Behaviour)
public:
    struct LogCls {
        int type;  // 0 ordinary line, 1 exception
        std::string text;
    };
    static constexpr size_t MAX_LOGS = 20;

    // Appends an entry, dropping the oldest beyond 20. Main thread only.
    static void PushLog(std::string text, int type);
    static const std::vector<LogCls>& Logs() { return s_logs; }

    // Engine log messages: exceptions become exception entries; everything else is ignored.
    void CaptureLog(const std::string& condition, const std::string& stackTrace, engine::LogLevel type);

    void Awake() override;
    void OnDestroy() override;
    void OnGUI() override;
    unsigned WantedFrameSteps() const override { return eGui; }

    engine::GUIStyle exfontStyle;
    engine::GUIStyle fontStyle;

private:
    static inline std::vector<LogCls> s_logs;
    int m_hook = 0;
};

}  // namespace kestrel
