#pragma once
#include "lua/Binder.h"

namespace kestrel::lua {

// The engine's classes the VMs get, in registration order (bases before derived classes).
// Each has a file engine/lua_<Name>.cpp defining KESTREL_LUA_BINDING(Name).
#define KESTREL_LUA_ENGINE_BINDING_LIST(X) \
    X(EngineTypes)                         \
    X(SceneObject)                         \
    X(EngineServices)                      \
    X(UiElements)                         \
    X(UiInput)                             \
    X(Animation2D)                         \
    X(Audio)

#define KESTREL_LUA_DECLARE_BINDING(Name) KESTREL_LUA_BINDING(Name);
KESTREL_LUA_ENGINE_BINDING_LIST(KESTREL_LUA_DECLARE_BINDING)
#undef KESTREL_LUA_DECLARE_BINDING

// Registers the engine's classes in the VM; a host registers its own classes after these.
void RegisterEngineBindings(Binder& b);

}  // namespace kestrel::lua
