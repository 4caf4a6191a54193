#pragma once
#include "lua/Binder.h"

namespace kestrel::lua {

// The shell's bindings, in registration order (bases before derived classes), registered after
// the engine's. A class that scripts reach has a file lua_<Class>.cpp next to it defining
// KESTREL_LUA_BINDING(Class); add one line here for it.
#define KESTREL_LUA_BINDING_LIST(X) \
    X(Base)                         \
    X(AppConst)                     \
    X(GlobalShare)                  \
    X(MiscCTool)                    \
    X(EventManager)                 \
    X(LogManager)                   \
    X(ByteBuffer)                   \
    X(NetFacade)                    \
    X(PingTools)                    \
    X(LuaManager)                   \
    X(LuaHelper)                    \
    X(LuaBehaviour)                 \
    X(AnimLuaCb)                    \
    X(LuaEventTrigger)              \
    X(LuaUIEventListener)           \
    X(ResourceManager)              \
    X(PanelManager)                 \
    X(TimerManager)                 \
    X(Util)                         \
    X(EncryptionTool)               \
    X(Cryptography)                 \
    X(AndroidShareData)             \
    X(PomeloFacade)                 \
    X(CPathSpline)                  \
    X(AimManager)                   \
    X(AnimcurveListWrapper)         \
    X(DynLoadManager)               \
    X(BarVisulization)              \
    X(WebViewCache)                 \
    X(WebView)                      \
    X(WebViewHelper)                \
    X(WebBrowserHelper)             \
    X(HyperlinkText)                \
    X(PageCurlBook)

#define KESTREL_LUA_DECLARE_BINDING(Name) KESTREL_LUA_BINDING(Name);
KESTREL_LUA_BINDING_LIST(KESTREL_LUA_DECLARE_BINDING)
#undef KESTREL_LUA_DECLARE_BINDING

// Registers the engine's classes and then every class of the list in the VM.
void RegisterAllBindings(lua_State* L);

}  // namespace kestrel::lua
