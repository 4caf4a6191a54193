#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/Ref.h"
#include "engine/Vector3.h"
#include "webview/WebView.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

// Shows an HTML document in a web view on a scene object and hands every message of its page
// to one script callback: (path, keys, values), keys and values in the page's order.
// It holds one view and one callback at a time; a new CreateWebView replaces both, and the
// view it replaced no longer reaches the callback.
class WebViewHelper {
public:
    using WebViewHelperCallBack =
        std::function<void(std::string funName, std::vector<std::string> keys, std::vector<std::string> values)>;

    WebViewHelper() = default;
    ~WebViewHelper();
    WebViewHelper(const WebViewHelper&) = delete;
    WebViewHelper& operator=(const WebViewHelper&) = delete;

    // Full screen. With no host, returns the current view and changes nothing.
    WebView* CreateWebView(engine::SceneObject* host, const std::string& url, const std::string& html,
                           WebViewHelperCallBack callback);
    WebView* CreateWebView(engine::SceneObject* host, const std::string& url, const std::string& html,
                           WebViewHelperCallBack callback, engine::Rect rect);
    void SetRect(float x, float y, float w, float h);

    engine::Ref<WebView> webview;
    WebViewHelperCallBack MessageCallback;

private:
    void Subscribe(WebView* view);
    void Unsubscribe();
    void OnMessage(const WebViewMessage& message);

    engine::Ref<WebView> m_subscribed;
    int m_subscription = 0;
};

}  // namespace kestrel
