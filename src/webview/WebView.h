#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "engine/Vector3.h"
#include "webview/WebViewMessage.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

class BrowserPage;
class WebViewCache;

// A web view over the game screen: one page of the headless browser, with its frame (in
// pixels), visibility and background as state. The page talks to the shell only through
// messages (navigations to a non-web scheme, see WebViewMessage), which reach every message
// listener in the order they were sent.
//
// The page opens on first use (a load or a script); everything asked before the browser has
// opened it is done once it has. A browser that cannot start, ends, or a page that crashes makes the view failed
// (IsFailed, Error), with the cause in the log; the rest of the shell goes on.
//
// Cache hooks: at start a view gets a WebViewCache (AutoCache, unless ignoreCache) and tries
// to lock it half a second later; destroying the view unlocks it.
class WebView : public engine::Behaviour {
    KESTREL_COMPONENT(WebView, engine::Behaviour)

public:
    WebView();
    ~WebView() override;

    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    // ---- the view ----
    engine::Rect Frame;  // applied by UpdateFrame
    void UpdateFrame();
    void LoadHTMLString(const std::string& html, const std::string& baseUrl);
    void Load(const std::string& url);
    void SetBackgroundColor(engine::Color color);
    // Shows or hides the view; the transition is state only (a headless browser draws nothing).
    bool Show(bool bFade, int edge, float duration);
    bool Hide(bool bFade, int edge, float duration);
    void SetBackButtonEnabled(bool bEnabled) { m_bBackButton = bEnabled; }
    void SetHorizontalScrollBarEnabled(bool bEnabled) { m_bHorizontalScrollBar = bEnabled; }
    void SetVerticalScrollBarEnabled(bool bEnabled) { m_bVerticalScrollBar = bEnabled; }
    // Whether pages may be inspected with developer tools; no browser port is ever opened for
    // that here, so it stays a setting.
    static inline bool bWebContentsDebugging = false;
    static void SetWebContentsDebuggingEnabled(bool bEnabled) { bWebContentsDebugging = bEnabled; }

    // Runs a script in the page; done gets its value as text (JSON unless a string) or an error.
    void EvaluateJavaScript(const std::string& script, std::function<void(std::string value, std::string error)> done);

    using MessageListener = std::function<void(const WebViewMessage& message)>;
    int AddMessageListener(MessageListener listener);
    void RemoveMessageListener(int id);

    bool IsVisible() const { return m_bVisible; }
    bool IsLoaded() const { return m_bLoaded; }
    bool IsFailed() const { return m_bFailed; }
    const std::string& Error() const { return m_error; }
    float TransitionDuration() const { return m_transition; }
    bool BackButtonEnabled() const { return m_bBackButton; }
    bool HorizontalScrollBarEnabled() const { return m_bHorizontalScrollBar; }
    bool VerticalScrollBarEnabled() const { return m_bVerticalScrollBar; }
    engine::Color BackgroundColor() const { return m_background; }
    int MessagesReceived() const { return m_messages; }

    // ---- the cache hooks ----
    static inline bool AutoCache = true;
    bool ignoreCache = false;
    std::shared_ptr<WebViewCache> cache;
    // Takes `newCache` (a new one with the defaults when none) unless the view has one already.
    std::shared_ptr<WebViewCache> AddCache(std::shared_ptr<WebViewCache> newCache);
    // The name of the view's native listener object, which names the native web view.
    const std::string& CacheID() const { return m_cacheId; }
    static WebView* FindByCacheID(const std::string& id);
    // The browser's HTTP cache for this page (off unless the view holds the cache's lock).
    void SetHttpCache(bool bOn);

private:
    // The view's page, opened on first use (the browser starts with the first one).
    BrowserPage* Page();
    void OnPageMessage(const std::string& url);
    void OnPageFailed(const std::string& error);
    engine::Routine LockLater();

    std::shared_ptr<BrowserPage> m_page;
    std::string m_cacheId;
    engine::Ref<engine::SceneObject> m_listener;
    struct Listener {
        int id;
        MessageListener fn;
    };
    std::vector<Listener> m_listeners;
    int m_nextListener = 1;
    bool m_bVisible = false, m_bLoaded = false, m_bFailed = false;
    bool m_bBackButton = true, m_bHorizontalScrollBar = true, m_bVerticalScrollBar = true;
    float m_transition = 0;
    engine::Color m_background{1, 1, 1, 1};
    bool m_bBackgroundSet = false;
    std::string m_error;
    int m_messages = 0;
};

}  // namespace kestrel
