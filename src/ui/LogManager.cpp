/*
 * Stamps text with the local time and sends it to the engine log at a level chosen by type. Log
 * obeys bEnable and may mirror the raw text to the on-screen list, while MustLog goes straight to
 * Print. Enable sets these shared switches and the script runtime's own.
 */
#include "ui/LogManager.h"

#include <ctime>

#include "engine/Log.h"
#include "lua/LuaState.h"
#include "ui/DebugFPS.h"
#include "ui/TestLog.h"

namespace kestrel {

std::string LogManager::TimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's struct instead of a shared static one, so threads logging at once do not
    // overwrite each other's time.
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %I:%M:%S", &local);
    return buf;
}

std::string LogManager::FormatLine(std::string_view text) {
    std::string line = TimeStamp();
    line += ':';
    line += text;
    return line;
}

void LogManager::Print(const char* text, int type) {
    if (!text) return;
    switch (static_cast<LogType>(type)) {
        case LogType::warning: engine::Log::Warning(FormatLine(text)); break;
        case LogType::error: engine::Log::Error(FormatLine(text)); break;
        case LogType::exception: break;
        // Plain, lua and unknown type numbers all land at info level.
        default: engine::Log::Info(FormatLine(text)); break;
    }
}

void LogManager::Log(const char* text, int type) {
    if (!bEnable || !text) return;
    Print(text, type);
    if (bGuiLog) TestLog::PushLog(text, 0);
}

bool LogManager::IsLuaPrintEnabled() { return lua::LuaState::IsPrintEnabled(); }

void LogManager::MustLog(const char* text, int type) { Print(text, type); }

void LogManager::Enable(bool printable, bool bFps, bool guiLog, bool bLuaEnable) {
    bEnable = printable;
    bGuiLog = guiLog;
    lua::LuaState::SetPrintEnabled(bLuaEnable);
    // Also makes the object anew if the earlier one has been destroyed.
    if (!testObj) {
        testObj = engine::SceneObject::Create("Test");
        testObj->AddComponent<TestLog>();
        testObj->AddComponent<DebugFPS>();
    }
    if (auto* t = testObj->GetComponent<TestLog>()) t->SetEnabled(guiLog);
    if (auto* f = testObj->GetComponent<DebugFPS>()) f->SetEnabled(bFps);
}

}  // namespace kestrel
