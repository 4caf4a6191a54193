#include "engine/SceneObject.h"
#include "lua/engine/EngineStack.h"
#include "scripting/Bindings.h"
#include "webview/WebViewHelper.h"

namespace kestrel::lua {

// helper = WebViewHelper.New(); helper:CreateWebView(go, url, html, function(name, keys, values)
// ... end [, {x=, y=, width=, height=}]): keys and values are arrays in the page's order.
KESTREL_LUA_BINDING(WebViewHelper) {
    using H = kestrel::WebViewHelper;
    using kestrel::WebView;
    b.Class<H>("WebViewHelper")
        .Constructor<>()
        .Method("CreateWebView", [](H& h, engine::SceneObject* host, std::string url, std::string html,
                                    H::WebViewHelperCallBack cb) { return h.CreateWebView(host, url, html, std::move(cb)); })
        .Method("CreateWebView", [](H& h, engine::SceneObject* host, std::string url, std::string html,
                                    H::WebViewHelperCallBack cb, engine::Rect rect) {
            return h.CreateWebView(host, url, html, std::move(cb), rect);
        })
        .Method("SetRect", &H::SetRect)
        .Property("webview", [](H& h) { return h.webview.Get(); }, [](H& h, WebView* v) { h.webview = v; });
}

}  // namespace kestrel::lua
