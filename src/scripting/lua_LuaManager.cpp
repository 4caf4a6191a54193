/*
 * Gives scripts the script machine itself: LuaState for collection and memory figures, and
 * LuaManager for running files, calling functions by name and closing.
 */
#include "scripting/LuaManager.h"
#include "scripting/Bindings.h"
#include "lua/LuaState.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(LuaManager) {
    // memoryBytes has a getter only and hands the count over as a double.
    b.Class<LuaState>("LuaState", "Kestrel")
        .Method("Collect", &LuaState::Collect)
        .Property("memoryBytes", [](LuaState& s) { return double(s.MemoryBytes()); });
    b.Class<kestrel::LuaManager, kestrel::Manager>("LuaManager", "Kestrel")
        .Method("GetLuaState", &kestrel::LuaManager::GetLuaState)
        .Method("InitStart", &kestrel::LuaManager::InitStart)
        .Method("DoFile", &kestrel::LuaManager::DoFile)
        .Method("DoFileByPath", &kestrel::LuaManager::DoFileByPath)
        .Method("CallFunction", [](kestrel::LuaManager& m, std::string name, std::vector<LuaValue> args) {
            // The script's arguments arrive gathered in one vector, and CallFunction's result goes
            // back to the caller.
            return m.CallFunction(name, args);
        })
        .Method("LuaGC", &kestrel::LuaManager::LuaGC)
        .Method("Close", &kestrel::LuaManager::Close);
}

}  // namespace kestrel::lua
