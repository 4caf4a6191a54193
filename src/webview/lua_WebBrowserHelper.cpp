#include "engine/SceneObject.h"
#include "scripting/Bindings.h"
#include "webview/WebBrowserHelper.h"

namespace kestrel::lua {

// Inert on every supported platform (see WebBrowserHelper.h).
KESTREL_LUA_BINDING(WebBrowserHelper) {
    using W = kestrel::WebBrowserHelper;
    b.Class<W>("WebBrowserHelper")
        .Constructor<engine::SceneObject*>()
        // The callback type: wrapping a function gives the function (the binding wraps it where
        // a callback is taken).
        .Raw("WebBrowserHelper_Callback", [](lua_State* L) {
            lua_settop(L, 1);
            return 1;
        })
        .Forms("WebBrowserHelper_Callback", {"(f: fun(text: string)): fun(text: string)"})
        .Method("Resize", &W::Resize)
        .Method("LoadHTML", &W::LoadHTML)
        .Method("RegisterFunction", &W::RegisterFunction)
        .Method("EvalJS", &W::EvalJS)
        .Method("Stop", &W::Stop)
        .Method("Reload", &W::Reload)
        .Method("ForceReload", &W::ForceReload)
        .Method("Dispose", &W::Dispose)
        .Method("SetProfilePath", &W::SetProfilePath)
        .Method("ClearCache", &W::ClearCache)
        .Property("IsLoaded", &W::IsLoaded);
}

}  // namespace kestrel::lua
