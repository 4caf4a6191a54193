/*
 * Runs the engine's binder and then each listed class's binder on one VM, leaving its stack height
 * as found.
 */
#include "scripting/Bindings.h"
#include "lua/EngineBindings.h"

namespace kestrel::lua {

void RegisterAllBindings(lua_State* L) {
    Binder b(L);
    int top = lua_gettop(L);
    RegisterEngineBindings(b);
#define KESTREL_LUA_CALL_BINDING(Name) Bind_##Name(b);
    KESTREL_LUA_BINDING_LIST(KESTREL_LUA_CALL_BINDING)
#undef KESTREL_LUA_CALL_BINDING
    lua_settop(L, top);
}

}  // namespace kestrel::lua
