#pragma once
#include <string>
#include <string_view>

#include "engine/Ref.h"
#include "engine/SceneObject.h"

namespace kestrel {

// The shell's logging front end: time-stamped lines into the engine log, optionally mirrored to
// the on-screen log list, and the switches of the on-screen diagnostics.
class LogManager {
public:
    enum class LogType { log = 1, warning = 2, error = 3, exception = 4, lua = 5 };

    static inline bool bEnable = true;   // whether Log prints at all
    static inline bool bGuiLog = true;   // whether Log also pushes to the on-screen list
    // The diagnostics object "Test" with the TestLog and DebugFPS components; made by Enable.
    static inline engine::Ref<engine::SceneObject> testObj;

    // When enabled: prints the time-stamped line at the level of type, then (with bGuiLog)
    // pushes the text to the on-screen list. A null text does nothing.
    static void Log(const char* text, int type = 1);
    static void Log(const std::string& text, int type = 1) { Log(text.c_str(), type); }
    // Prints regardless of bEnable and never pushes to the on-screen list. Safe from any thread.
    static void MustLog(const char* text, int type = 1);
    static void MustLog(const std::string& text, int type = 1) { MustLog(text.c_str(), type); }
    // Sets the switches, creates the diagnostics object on first use and turns its two
    // components on or off.
    static void Enable(bool printable, bool bFps, bool guiLog, bool bLuaEnable);

    // Whether the scripts' print output reaches the engine log (the script runtime's switch).
    static bool IsLuaPrintEnabled();

    // "yyyy-MM-dd hh:mm:ss" in local time, 12-hour clock without a marker.
    static std::string TimeStamp();
    // "{stamp}:{text}".
    static std::string FormatLine(std::string_view text);

private:
    static void Print(const char* text, int type);
};

}  // namespace kestrel
