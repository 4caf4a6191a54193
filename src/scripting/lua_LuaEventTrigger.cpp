/*
 * Lets scripts attach a chunk and a callback to a LuaEventTrigger and fire it with an integer or a
 * string.
 */
#include "scripting/LuaEventTrigger.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(LuaEventTrigger) {
    // SetLuaCbFunc's declared handler takes either the chunk table, trigger and value, or just
    // trigger and value.
    b.Class<kestrel::LuaEventTrigger, engine::Behaviour>("LuaEventTrigger")
        .Method("SetLuaChunk", &kestrel::LuaEventTrigger::SetLuaChunk)
        .Method("SetLuaCbFunc", &kestrel::LuaEventTrigger::SetLuaCbFunc)
        .Forms("SetLuaCbFunc", {"(f?: fun(chunk: table, trigger: LuaEventTrigger, value: integer|string)|fun(trigger: LuaEventTrigger, value: integer|string))"})
        .Method("TriggerInt", &kestrel::LuaEventTrigger::TriggerInt)
        .Method("TriggerString", &kestrel::LuaEventTrigger::TriggerString);
}

}  // namespace kestrel::lua
