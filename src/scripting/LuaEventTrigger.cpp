/*
 * Calls the script function that was set, passing the trigger itself and the value, and logs a
 * script error instead of handing it to the caller. Destruction releases both script references.
 */
#include "scripting/LuaEventTrigger.h"

#include "lua/LuaState.h"
#include "lua/Stack.h"

namespace kestrel {

template <class V>
void LuaEventTrigger::Trigger(const V& value) {
    if (!luaFunc) return;
    try {
        if (luaChunk) luaFunc.Call(luaChunk, this, value);
        else luaFunc.Call(this, value);
    } catch (const std::exception& e) {
        lua::LogScriptError(GetObjectName() + " LuaEventTrigger", e.what());
    }
}

void LuaEventTrigger::TriggerInt(int value) { Trigger(value); }
void LuaEventTrigger::TriggerString(const std::string& value) { Trigger(value); }

void LuaEventTrigger::OnDestroy() {
    luaFunc.Release();
    luaChunk.Release();
}

}  // namespace kestrel
