/*
 * Drives one browser page per view and relays its events. A load or script goes through Page,
 * which opens the page on first use; the page's callbacks then set the loaded or failed state or
 * pass messages to the listeners. Frame and background set earlier are held in fields and applied
 * at opening. Awake enters the view in a map by cache ID, Start attaches a cache and locks it
 * later, and OnDestroy unlocks, closes the page and removes the entry.
 */
#include "webview/WebView.h"

#include <map>

#include "engine/ComponentRegistry.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Routine.h"
#include "engine/SceneObject.h"
#include "webview/BrowserPage.h"
#include "webview/WebViewCache.h"

namespace kestrel {

namespace {
std::map<std::string, engine::Ref<WebView>>& ByCacheID() {
    static std::map<std::string, engine::Ref<WebView>> views;
    return views;
}
}  // namespace

WebView::WebView() {
    if (engine::Engine::HasCurrent()) {
        auto& app = engine::Engine::Current().GetAppState();
        Frame = engine::Rect{0, 0, float(app.screenWidth), float(app.screenHeight)};
    }
}

WebView::~WebView() {
    if (m_page) m_page->Close();
}

void WebView::Awake() {
    // An instance ID of 42 gives "WebViewNativeListener_42"; the same text names the listener
    // object, keys the map and identifies the cache lock.
    m_cacheId = "WebViewNativeListener_" + std::to_string(GetInstanceId());
    m_listener = engine::SceneObject::Create(m_cacheId, nullptr);
    ByCacheID()[m_cacheId] = this;
}

BrowserPage* WebView::Page() {
    if (m_page) return m_page.get();
    // Checked after m_page, so a destroyed view opens no new page.
    if (IsDestroyed()) return nullptr;
    // The callbacks hold a Ref and test it, since page events can arrive once the view is gone.
    engine::Ref<WebView> self(this);
    BrowserPage::Events events;
    events.onMessage = [self](const std::string& url) {
        if (self) self->OnPageMessage(url);
    };
    events.onLoaded = [self] {
        if (self) self->m_bLoaded = true;
    };
    events.onFailed = [self](const std::string& error) {
        if (self) self->OnPageFailed(error);
    };
    m_page = BrowserPage::Open(int(Frame.width), int(Frame.height), std::move(events));
    // Open can hand back a page that has already failed, so its state is read here as well as
    // through onFailed.
    if (m_page->GetState() == BrowserPage::State::eFailed) OnPageFailed(m_page->Error());
    if (m_bBackgroundSet) m_page->SetBackground(m_background.r, m_background.g, m_background.b, m_background.a);
    return m_page.get();
}

void WebView::Start() {
    if (AutoCache && !ignoreCache && !cache) AddCache(nullptr);
    // Outside the condition above: a cache attached before Start is locked even when ignoreCache
    // is set.
    if (cache) StartRoutine(LockLater());
}

engine::Routine WebView::LockLater() {
    co_await engine::WaitForSeconds(0.5);
    // Reads the field after the wait, so a cache swapped meanwhile is the one locked; the local
    // copy keeps it alive during the call.
    if (auto c = cache) c->LockCache(this);
}

void WebView::OnDestroy() {
    if (cache) cache->UnLockCache();
    if (m_page) m_page->Close();
    ByCacheID().erase(m_cacheId);
    if (m_listener) engine::Destroy(m_listener.Get());
}

void WebView::UpdateFrame() {
    if (m_page) m_page->SetSize(int(Frame.width), int(Frame.height));  // else applied when it opens
}

void WebView::LoadHTMLString(const std::string& html, const std::string& baseUrl) {
    m_bLoaded = false;
    if (auto* page = Page()) page->LoadHtml(html, baseUrl);
}

void WebView::Load(const std::string& url) {
    // Cleared before the request, so a load event raised during the call is not overwritten.
    m_bLoaded = false;
    if (auto* page = Page()) page->LoadUrl(url);
}

void WebView::SetBackgroundColor(engine::Color color) {
    m_background = color;
    // Tells a chosen colour from the default white; without a choice the page keeps its own
    // background.
    m_bBackgroundSet = true;
    if (m_page) m_page->SetBackground(color.r, color.g, color.b, color.a);
}

bool WebView::Show(bool bFade, int edge, float duration) {
    (void)bFade;
    (void)edge;
    m_transition = duration;
    m_bVisible = true;
    // The result only says whether the view has failed; visibility changes either way.
    return !m_bFailed;
}

bool WebView::Hide(bool bFade, int edge, float duration) {
    (void)bFade;
    (void)edge;
    m_transition = duration;
    m_bVisible = false;
    return !m_bFailed;
}

void WebView::EvaluateJavaScript(const std::string& script, std::function<void(std::string, std::string)> done) {
    BrowserPage* page = Page();
    if (!page) {
        if (done) done("", "the web view is destroyed");
        return;
    }
    page->Evaluate(script, std::move(done));
}

int WebView::AddMessageListener(MessageListener listener) {
    // Ids count up from 1 and are not reused, which leaves 0 free to mean no subscription.
    const int id = m_nextListener++;
    m_listeners.push_back({id, std::move(listener)});
    return id;
}

void WebView::RemoveMessageListener(int id) {
    std::erase_if(m_listeners, [id](const Listener& l) { return l.id == id; });
}

void WebView::OnPageMessage(const std::string& url) {
    ++m_messages;
    const WebViewMessage message(url);
    // A listener may add or remove listeners (or destroy the view): call a copy.
    auto listeners = m_listeners;
    engine::Ref<WebView> self(this);
    for (auto& l : listeners) {
        // A listener removed during the loop still gets this message from the copy, but destroying
        // the view ends the loop.
        if (!self) return;
        l.fn(message);
    }
}

void WebView::OnPageFailed(const std::string& error) {
    m_bFailed = true;
    m_error = error;
    engine::Log::Warning("WebView " + GetObjectName() + " failed: " + error);
}

std::shared_ptr<WebViewCache> WebView::AddCache(std::shared_ptr<WebViewCache> newCache) {
    if (cache) {
        engine::Log::Info("已经存在cache");
        return cache;
    }
    cache = newCache ? std::move(newCache) : std::make_shared<WebViewCache>();
    return cache;
}

WebView* WebView::FindByCacheID(const std::string& id) {
    auto it = ByCacheID().find(id);
    return it == ByCacheID().end() ? nullptr : it->second.Get();
}

void WebView::SetHttpCache(bool bOn) {
    if (m_page) m_page->SetHttpCache(bOn);
}

void RegisterWebViewComponents() {
    if (!engine::ComponentRegistry::IsRegistered(WebView::kTypeName)) engine::ComponentRegistry::Register<WebView>();
}

}  // namespace kestrel
