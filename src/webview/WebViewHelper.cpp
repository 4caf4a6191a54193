/*
 * Puts an HTML document into a web view on a host object and routes the page's messages to one
 * callback. CreateWebView finds or adds the view, sets it up, loads the HTML and subscribes; each
 * message then passes through OnMessage to MessageCallback. The subscription is tracked apart from
 * the public webview field, so it can be removed from the right view later.
 */
#include "webview/WebViewHelper.h"

#include <exception>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"

namespace kestrel {

// The listener captures this, so it must be removed before the helper goes; the view may live on.
WebViewHelper::~WebViewHelper() { Unsubscribe(); }

WebView* WebViewHelper::CreateWebView(engine::SceneObject* host, const std::string& url, const std::string& html,
                                      WebViewHelperCallBack callback) {
    // Without a current engine the view gets a 0 by 0 frame.
    float w = 0, h = 0;
    if (engine::Engine::HasCurrent()) {
        auto& app = engine::Engine::Current().GetAppState();
        w = float(app.screenWidth);
        h = float(app.screenHeight);
    }
    return CreateWebView(host, url, html, std::move(callback), engine::Rect{0, 0, w, h});
}

WebView* WebViewHelper::CreateWebView(engine::SceneObject* host, const std::string& url, const std::string& html,
                                      WebViewHelperCallBack callback, engine::Rect rect) {
    if (!host) return webview.Get();
    WebView::SetWebContentsDebuggingEnabled(false);
    MessageCallback = std::move(callback);
    // A host that already has a view keeps it, and its page loads the new HTML.
    WebView* view = host->GetComponent<WebView>();
    if (!view) view = host->AddComponent<WebView>();
    webview = view;
    if (!view) return nullptr;
    view->Frame = rect;
    view->UpdateFrame();
    view->SetBackButtonEnabled(false);
    view->SetHorizontalScrollBarEnabled(false);
    view->SetVerticalScrollBarEnabled(false);
    // The arguments change places here: url is passed as the base URL of html, not as a page to
    // load.
    view->LoadHTMLString(html, url);
    Subscribe(view);
    view->SetBackgroundColor(engine::Color{0, 0, 0, 0});
    view->Show(false, 0, 0.4f);
    return view;
}

void WebViewHelper::SetRect(float x, float y, float w, float h) {
    WebView* view = webview.Get();
    // With no view the rectangle is dropped, not kept for the next one.
    if (!view) return;
    view->Frame = engine::Rect{x, y, w, h};
    view->UpdateFrame();
}

// One subscription at a time: the same view created twice still calls back once a message.
void WebViewHelper::Subscribe(WebView* view) {
    if (m_subscribed.Get() == view && m_subscription) return;
    Unsubscribe();
    m_subscribed = view;
    m_subscription = view->AddMessageListener([this](const WebViewMessage& message) { OnMessage(message); });
}

void WebViewHelper::Unsubscribe() {
    // A destroyed view gives null here, and its listeners went with it.
    if (WebView* old = m_subscribed.Get()) old->RemoveMessageListener(m_subscription);
    m_subscribed.Reset();
    m_subscription = 0;
}

void WebViewHelper::OnMessage(const WebViewMessage& message) {
    if (!MessageCallback) return;
    auto callback = MessageCallback;  // the callback may replace itself
    // An exception caught here does not reach the view's loop, so its other listeners still get
    // the message.
    try {
        callback(message.Path, message.Keys(), message.Values());
    } catch (const std::exception& e) {
        engine::Log::Error("WebViewHelper: the message callback for " + message.RawMessage + " failed: " + e.what());
    }
}

}  // namespace kestrel
