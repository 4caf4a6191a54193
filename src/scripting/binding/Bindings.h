#pragma once
#include "scripting/binding/Binder.h"

namespace kestrel::lua {

// Every binding the VMs get, in registration order (bases before derived classes). A class
// that scripts reach has a file lua_<Class>.cpp next to it defining KESTREL_LUA_BINDING(Class);
// add one line here for it.
#define KESTREL_LUA_BINDING_LIST(X) \
    X(EngineTypes)                  \
    X(SceneObject)                  \
    X(EngineServices)               \
    X(UiElements)                   \
    X(Base)                         \
    X(AppConst)                     \
    X(GlobalShare)                  \
    X(MiscCTool)                    \
    X(EventManager)                 \
    X(LogManager)                   \
    X(PingTools)                    \
    X(LuaManager)                   \
    X(LuaHelper)                    \
    X(LuaBehaviour)                 \
    X(AnimLuaCb)                    \
    X(LuaEventTrigger)              \
    X(ResourceManager)              \
    X(PanelManager)                 \
    X(Util)

#define KESTREL_LUA_BINDING(Name) void Bind_##Name(::kestrel::lua::Binder& b)
#define KESTREL_LUA_DECLARE_BINDING(Name) KESTREL_LUA_BINDING(Name);
KESTREL_LUA_BINDING_LIST(KESTREL_LUA_DECLARE_BINDING)
#undef KESTREL_LUA_DECLARE_BINDING

// Registers every class of the list in the VM.
void RegisterAllBindings(lua_State* L);

}  // namespace kestrel::lua
