/*
 * Expands the header's class list into one Bind_ call per name, keeping its order.
 */
#include "lua/EngineBindings.h"

namespace kestrel::lua {

void RegisterEngineBindings(Binder& b) {
#define KESTREL_LUA_CALL_BINDING(Name) Bind_##Name(b);
    KESTREL_LUA_ENGINE_BINDING_LIST(KESTREL_LUA_CALL_BINDING)
#undef KESTREL_LUA_CALL_BINDING
}

}  // namespace kestrel::lua
