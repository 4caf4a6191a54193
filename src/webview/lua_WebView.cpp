/*
 * Exposes the web view and its cache to Lua, one binding block each. Calls go on to the C++
 * objects, with a script's result callback wrapped so that its errors are logged. A script can
 * attach a cache to a view with AddCache, or lock one directly with LockCache.
 */
#include "engine/Log.h"
#include "lua/engine/EngineStack.h"
#include "scripting/Bindings.h"
#include "webview/WebView.h"
#include "webview/WebViewCache.h"

namespace kestrel {
// Declared here because WebView.h does not; it must match the definition in WebView.cpp.
void RegisterWebViewComponents();
}

namespace kestrel::lua {

// The web-view component: go:AddComponent("WebView"), or what WebViewHelper.CreateWebView
// returns. view:EvaluateJavaScript(js, function(value, error) ... end).
KESTREL_LUA_BINDING(WebView) {
    using kestrel::WebView;
    using kestrel::WebViewCache;
    // Registers the component type unless that is done already, so the binding can run more than
    // once.
    kestrel::RegisterWebViewComponents();
    // Assigning Frame only stores the rectangle; an open page takes it at UpdateFrame. The getter
    // returns a copy, so a script has to assign a changed rectangle back. The cache has no setter:
    // AddCache attaches one, and returns the present cache if the view already has it.
    b.Class<WebView, engine::Behaviour>("WebView")
        .Method("AddCache", [](WebView& v) { return v.AddCache(nullptr); })
        .Method("AddCache", [](WebView& v, std::shared_ptr<WebViewCache> c) { return v.AddCache(std::move(c)); })
        .Property("CacheID", [](WebView& v) { return v.CacheID(); })
        .StaticProperty("AutoCache", [] { return WebView::AutoCache; }, [](bool b) { WebView::AutoCache = b; })
        .Property("ignoreCache", [](WebView& v) { return v.ignoreCache; }, [](WebView& v, bool b) { v.ignoreCache = b; })
        .Property("cache", [](WebView& v) { return v.cache; })
        .Property("Frame", [](WebView& v) { return v.Frame; }, [](WebView& v, engine::Rect r) { v.Frame = r; })
        .Method("UpdateFrame", &WebView::UpdateFrame)
        .Method("Load", &WebView::Load)
        .Method("LoadHTMLString", &WebView::LoadHTMLString)
        .Method("SetBackgroundColor", &WebView::SetBackgroundColor)
        .Method("Show", [](WebView& v, bool fade, int edge, float duration) { return v.Show(fade, edge, duration); })
        .Method("Hide", [](WebView& v, bool fade, int edge, float duration) { return v.Hide(fade, edge, duration); })
        .Method("EvaluateJavaScript",
                [](WebView& v, std::string script, std::function<void(std::string, std::string)> done) {
                    // The wrapper holds its own copy of done, as the result may come after this
                    // call has returned. Without a callback the script still runs and its result
                    // is dropped.
                    v.EvaluateJavaScript(script, [done](std::string value, std::string error) {
                        if (!done) return;
                        try {
                            done(value, error);
                        } catch (const std::exception& e) {
                            engine::Log::Error(std::string("WebView: the script's result callback failed: ") + e.what());
                        }
                    });
                })
        .Function("SetWebContentsDebuggingEnabled", &WebView::SetWebContentsDebuggingEnabled)
        .Property("isVisible", &WebView::IsVisible)
        .Property("isLoaded", &WebView::IsLoaded)
        .Property("isFailed", &WebView::IsFailed)
        .Property("error", [](WebView& v) { return v.Error(); })
        .Property("messagesReceived", &WebView::MessagesReceived);
}

// WebViewCache.New(); cache:LockCache(view), cache:UnLockCache(); WebViewCache.EnableLog.
KESTREL_LUA_BINDING(WebViewCache) {
    using kestrel::WebView;
    using kestrel::WebViewCache;
    // The fields are read when LockCache builds its parameters, so changes made while locked count
    // from the next lock. lockCacheID is read-only because locking and unlocking depend on it. A
    // view unlocks only its attached cache when destroyed, so a script that locks a separate one
    // must call UnLockCache itself.
    b.Class<WebViewCache>("WebViewCache")
        .Constructor<>()
        .Method("LockCache", [](WebViewCache& c, WebView* v) { c.LockCache(v); })
        .Method("UnLockCache", &WebViewCache::UnLockCache)
        .Method("isCanLock", [](WebViewCache& c, WebView* v) { return c.isCanLock(v); })
        .Field("type", &WebViewCache::type)
        .Field("fileNum", &WebViewCache::fileNum)
        .Field("infoName", &WebViewCache::infoName)
        .Field("verFormat", &WebViewCache::verFormat)
        .Field("webViewSpecObject", &WebViewCache::webViewSpecObject)
        .ReadOnlyField("lockCacheID", &WebViewCache::lockCacheID)
        .StaticField("EnableLog", &WebViewCache::EnableLog);
}

}  // namespace kestrel::lua
