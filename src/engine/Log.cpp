#include "engine/Log.h"

#include "engine/SafeCall.h"
#include "engine/ScriptErrors.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

namespace {

struct PendingMessage {
    LogLevel level;
    std::string condition;
    std::string stackTrace;
    int mutedHook = 0;  // hook id that must not receive it (0: none)
};

struct LogState {
    std::mutex sinkMutex;  // sinks and the pending queue
    FILE* file = nullptr;
    bool bStderr = true;
    LogLevel stderrMin = LogLevel::eInfo;
    std::string statusLine;  // kept below the log lines on a terminal
    std::vector<PendingMessage> pending;

    std::mutex hookMutex;
    std::vector<std::pair<int, Log::Hook>> hooks;
    int nextHookId = 1;
    std::thread::id mainThread;
    bool bHasMainThread = false;
};

LogState& State() {
    static LogState* s = new LogState();  // lives until exit: threads may log while statics die
    return *s;
}

// One message per line: embedded line breaks are written as "\n" and NUL bytes as "\0", so a
// message never cuts its own line short or runs into the next one.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else if (c != '\r') out += c;
    }
    return out;
}

void Put(const std::string& text, FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

// Set while the hooks of a message run on this thread. A message logged by a hook is not
// handed to the hooks at once (a hook that logs would call itself without end) but queued for
// the next dispatch.
thread_local bool t_bInHooks = false;
// The hook muted by a Log::MuteHook scope on this thread (0: none).
thread_local int t_mutedHook = 0;

void WriteSinks(LogState& s, LogLevel level, std::string_view message, std::string_view stackTrace) {
    std::string line = std::string(LogLevelName(level)) + " " + OneLine(message);
    if (!stackTrace.empty() && level >= LogLevel::eError) line += "\\n" + OneLine(stackTrace);
    line += '\n';
    if (s.bStderr && level >= s.stderrMin) {
        if (!s.statusLine.empty()) std::fputs("\r\x1b[2K", stderr);
        Put(line, stderr);
        if (!s.statusLine.empty()) {
            Put(s.statusLine, stderr);
            std::fflush(stderr);
        }
    }
    if (s.file) {
        Put(line, s.file);
        std::fflush(s.file);
    }
}

void CallHooks(const std::string& condition, const std::string& trace, LogLevel level, int mutedHook) {
    std::vector<Log::Hook> hooks;
    {
        std::lock_guard lock(State().hookMutex);
        hooks.reserve(State().hooks.size());
        for (auto& [id, h] : State().hooks)
            if (id != mutedHook) hooks.push_back(h);
    }
    t_bInHooks = true;
    for (auto& h : hooks) {
        try {
            h(condition, trace, level);
        } catch (const std::exception& e) {
            std::lock_guard lock(State().sinkMutex);
            WriteSinks(State(), LogLevel::eException, e.what(), "log hook");
        } catch (...) {
            std::lock_guard lock(State().sinkMutex);
            WriteSinks(State(), LogLevel::eException, "unknown exception", "log hook");
        }
    }
    t_bInHooks = false;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::eInfo: return "INFO";
        case LogLevel::eWarning: return "WARNING";
        case LogLevel::eError: return "ERROR";
        case LogLevel::eException: return "EXCEPTION";
    }
    return "INFO";
}

void Log::Info(std::string_view m) { Write(LogLevel::eInfo, m); }
void Log::Warning(std::string_view m) { Write(LogLevel::eWarning, m); }
void Log::Error(std::string_view m) { Write(LogLevel::eError, m); }
void Log::Exception(std::string_view m, std::string_view trace) { Write(LogLevel::eException, m, trace); }

void Log::Write(LogLevel level, std::string_view message, std::string_view stackTrace) {
    LogState& s = State();
    bool bNow;
    {
        std::lock_guard lock(s.sinkMutex);
        WriteSinks(s, level, message, stackTrace);
        bNow = (!s.bHasMainThread || std::this_thread::get_id() == s.mainThread) && !t_bInHooks;
        if (!bNow) s.pending.push_back({level, std::string(message), std::string(stackTrace), t_mutedHook});
    }
    if (bNow) CallHooks(std::string(message), std::string(stackTrace), level, t_mutedHook);
}

int Log::AddHook(Hook hook) {
    std::lock_guard lock(State().hookMutex);
    int id = State().nextHookId++;
    State().hooks.emplace_back(id, std::move(hook));
    return id;
}

void Log::RemoveHook(int id) {
    std::lock_guard lock(State().hookMutex);
    std::erase_if(State().hooks, [id](const auto& p) { return p.first == id; });
}

Log::MuteHook::MuteHook(int hookId) : m_previous(t_mutedHook) { t_mutedHook = hookId; }
Log::MuteHook::~MuteHook() { t_mutedHook = m_previous; }

void Log::RemoveAllHooks() {
    std::lock_guard lock(State().hookMutex);
    State().hooks.clear();
}

void Log::SetMainThread() {
    std::lock_guard lock(State().sinkMutex);
    State().mainThread = std::this_thread::get_id();
    State().bHasMainThread = true;
}

void ReportException(const std::exception_ptr& error, const std::string& where) {
    std::string what;
    try {
        std::rethrow_exception(error);
    } catch (const ScriptFault& e) {
        // A script's error: counted with the rest of them, and logged at the level every script
        // error is logged at.
        ScriptErrors::Count(e.what());
        Log::Write(LogLevel::eError, e.what(), where);
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    Log::Exception(what, where);
}

void Log::DispatchPending() {
    if (t_bInHooks) return;
    std::vector<PendingMessage> batch;
    {
        std::lock_guard lock(State().sinkMutex);
        batch.swap(State().pending);
    }
    for (auto& m : batch) CallHooks(m.condition, m.stackTrace, m.level, m.mutedHook);
}

void Log::SetStderr(bool bEnabled) {
    std::lock_guard lock(State().sinkMutex);
    State().bStderr = bEnabled;
}

void Log::SetStderrStatusLine(std::string_view line) {
    std::lock_guard lock(State().sinkMutex);
    State().statusLine = OneLine(line);
    std::fputs("\r\x1b[2K", stderr);
    Put(State().statusLine, stderr);
    std::fflush(stderr);
}

void Log::KeepStderrStatusLine() {
    std::lock_guard lock(State().sinkMutex);
    if (State().statusLine.empty()) return;
    State().statusLine.clear();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

void Log::SetStderrMinLevel(LogLevel level) {
    std::lock_guard lock(State().sinkMutex);
    State().stderrMin = level;
}

bool Log::OpenFile(const std::string& path) {
    std::lock_guard lock(State().sinkMutex);
    if (State().file) std::fclose(State().file);
    State().file = std::fopen(path.c_str(), "w");
    return State().file != nullptr;
}

void Log::CloseFile() {
    std::lock_guard lock(State().sinkMutex);
    if (State().file) std::fclose(State().file);
    State().file = nullptr;
}

}  // namespace engine
