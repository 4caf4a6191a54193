#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { eInfo, eWarning, eError, eException };

const char* LogLevelName(LogLevel level);

// The engine log. Every message goes to the sinks at once (stderr, a log file) from any thread.
// Hooks receive (condition, stack trace, level) on the main thread: messages logged on other
// threads are queued and handed to the hooks when the main thread calls DispatchPending (the
// frame loop does, once per frame).
class Log {
public:
    using Hook = std::function<void(const std::string& condition, const std::string& stackTrace, LogLevel level)>;

    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
    static void Exception(std::string_view message, std::string_view stackTrace = {});
    static void Write(LogLevel level, std::string_view message, std::string_view stackTrace = {});

    static int AddHook(Hook hook);
    static void RemoveHook(int id);
    static void RemoveAllHooks();

    // While one lives on this thread, the messages logged here are written to the sinks and
    // handed to every hook except the muted one (also when they are queued for later). A hook
    // puts one around its own callbacks so that what they log does not come back to it.
    class MuteHook {
    public:
        explicit MuteHook(int hookId);
        ~MuteHook();
        MuteHook(const MuteHook&) = delete;
        MuteHook& operator=(const MuteHook&) = delete;

    private:
        int m_previous;
    };

    // The thread that owns the hooks. Until one is set, hooks are called on the logging thread.
    static void SetMainThread();
    static void DispatchPending();

    static void SetStderr(bool bEnabled);
    static void SetStderrMinLevel(LogLevel level);
    // A status line kept below the log on a terminal (the host's loading bar): it is redrawn in
    // place, and stderr log lines clear it first and draw it again after themselves. Empty
    // removes it. Only for a stderr that is a terminal.
    static void SetStderrStatusLine(std::string_view line);
    // Ends the status line with a line break, so it stays above the next lines, and forgets it.
    static void KeepStderrStatusLine();
    // Opens (truncating) a log file that receives every message, one per line, level first.
    static bool OpenFile(const std::string& path);
    static void CloseFile();
};

}  // namespace engine
