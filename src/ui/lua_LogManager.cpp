/*
 * Gives Lua scripts LogManager's Log, MustLog and Enable as a static class; a type left out counts
 * as 1.
 */
#include "scripting/Bindings.h"
#include "ui/LogManager.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(LogManager) {
    b.StaticClass("LogManager")
        .Function("Log", [](std::string text, std::optional<int> type) { kestrel::LogManager::Log(text, type.value_or(1)); })
        .Function("MustLog", [](std::string text, std::optional<int> type) { kestrel::LogManager::MustLog(text, type.value_or(1)); })
        .Function("Enable", &kestrel::LogManager::Enable);
}

}  // namespace kestrel::lua
