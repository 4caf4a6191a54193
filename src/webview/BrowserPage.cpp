/*
 * Drives one browser page through asynchronous DevTools commands. Open starts a chain of commands
 * that ends in eReady or eFailed, and until then Run queues each request as a step that Flush
 * later replays in order. Navigation, sizing and script evaluation all go through Run, so a step
 * must cope with a null browser once the page has failed or closed. Answers come back in callbacks
 * that hold the page weakly, and events enter through OnEvent. RequestRule works from another
 * thread, so the fields that decide what a load is answered with are shared under m_ruleMutex and
 * set before the navigation is sent.
 */
#include "webview/BrowserPage.h"

#include <algorithm>
#include <random>

#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "webview/ChromiumBrowser.h"
#include "webview/WebViewMessage.h"

namespace kestrel {

using nlohmann::json;

namespace {

std::string SchemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        const bool bAlpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool bOther = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!bAlpha && (i == 0 || !bOther)) return {};
        scheme.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return scheme;
}

// The folder of a file: URL ("file:///a/b/" of "file:///a/b/c.html"); empty for other URLs.
std::string FileFolder(const std::string& url) {
    if (SchemeOf(url) != "file") return {};
    std::string noQuery = url.substr(0, url.find_first_of("?#"));
    const size_t slash = noQuery.rfind('/');
    return slash == std::string::npos ? std::string() : noQuery.substr(0, slash + 1);
}

bool IsUnder(const std::string& url, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string path = WebViewMessage::PercentDecode(url.substr(0, url.find_first_of("?#")));
    const std::string root = WebViewMessage::PercentDecode(folder);
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.find('\0') != std::string::npos) return false;
    const std::string rest = "/" + path.substr(root.size()) + "/";
    return rest.find("/../") == std::string::npos && rest.find('\\') == std::string::npos;
}

}  // namespace

// The list must stay equal to the one in MessageScript: a scheme missing there would be cancelled
// in the page and then dropped by OnEvent, which tests the URL again with this method. A relative
// URL has no scheme and is no message.
bool BrowserPage::IsMessageUrl(std::string_view url) {
    static const char* const WEB[] = {"http", "https", "file", "data", "about", "blob", "javascript", "ws", "wss", "filesystem"};
    const std::string scheme = SchemeOf(url);
    if (scheme.empty()) return false;
    return std::none_of(std::begin(WEB), std::end(WEB), [&](const char* w) { return scheme == w; });
}

// The binding name gets 16 random hex digits, one from the low four bits of each draw, so every
// page has a name of its own.
BrowserPage::BrowserPage(Events events) : m_events(std::move(events)) {
    std::random_device rd;
    static const char* const HEX = "0123456789abcdef";
    m_bindingName = "__kestrel_message_";
    for (int i = 0; i < 16; ++i) m_bindingName.push_back(HEX[rd() & 15]);
}

// Runs first in every document of the page. A navigation to a message URL is cancelled before
// it starts (a started one would stop the document loading, as any new navigation does), and
// so is a window opened on one (window.open, a link with a target); the URL goes to the shell
// through the page's binding, which the script takes out of the page's reach before the page's
// own scripts run. Windows that forms open on a message URL reach the shell as the browser's
// window-open notices.
std::string BrowserPage::MessageScript() const {
    // The generated name is spliced in twice, first to take hold of the binding and then to delete
    // it. It holds just letters, digits and underscores, so it needs no escaping inside the quoted
    // script text.
    return R"JS((() => {
  const send = window[")JS" + m_bindingName + R"JS("];
  delete window[")JS" + m_bindingName + R"JS("];
  if (typeof send !== 'function') return;
  const web = ['http', 'https', 'file', 'data', 'about', 'blob', 'javascript', 'ws', 'wss', 'filesystem'];
  const isMessage = (url) => {
    const m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(url);
    return !!m && !web.includes(m[1].toLowerCase());
  };
  if (window.navigation) {
    navigation.addEventListener('navigate', (event) => {
      const url = event.destination.url;
      if (!isMessage(url) || !event.cancelable) return;
      event.preventDefault();
      send(url);
    });
  }
  // A link that would open a new window on a message URL (the navigate event is the other
  // window's): sent here, unless the page's own handlers cancelled the click.
  window.addEventListener('click', (event) => {
    const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link || event.defaultPrevented || !isMessage(link.href)) return;
    const target = (link.target || '').toLowerCase();
    if (!target || target === '_self') return;
    event.preventDefault();
    send(link.href);
  });
  const open = window.open;
  window.open = function (url, ...rest) {
    let full = '';
    try { full = new URL(String(url), location.href).href; } catch (e) { return open.call(this, url, ...rest); }
    if (!isMessage(full)) return open.call(this, url, ...rest);
    send(full);
    return null;
  };
})();)JS";
}

// Begin needs weak_from_this, which works only once a shared_ptr owns the page, so it is called
// here and not in the constructor. With no browser the state and error are set directly and
// onFailed is not called: the caller has to look at GetState.
std::shared_ptr<BrowserPage> BrowserPage::Open(int width, int height, Events events) {
    std::shared_ptr<BrowserPage> page(new BrowserPage(std::move(events)));
    ChromiumBrowser* browser = ChromiumBrowser::ForCurrentEngine();
    if (!browser) {
        page->m_state = State::eFailed;
        page->m_error = "no browser";
        return page;
    }
    page->m_browser = browser->Token();
    page->Begin(width, height);
    return page;
}

BrowserPage::~BrowserPage() { Close(); }

// Creates the target, attaches a session to it and sets that session up, each stage sent from the
// answer to the one before because it needs the id returned there. The callbacks hold weak
// references, so a page dropped halfway is not kept alive by its own opening.
void BrowserPage::Begin(int width, int height) {
    auto browserToken = m_browser.lock();
    if (!browserToken || !*browserToken) return Fail("no browser");
    ChromiumBrowser& browser = **browserToken;
    std::weak_ptr<BrowserPage> weak = weak_from_this();
    width = std::max(width, 1);
    height = std::max(height, 1);
    browser.Command("Target.createTarget", {{"url", "about:blank"}, {"width", width}, {"height", height}}, "",
                    [weak, token = m_browser, width, height](const json& result, const std::string& error) {
        auto page = weak.lock();
        auto b = token.lock();
        if (!b || !*b) return;
        const std::string targetId = result.value("targetId", "");
        if (!page) {  // the web view went while its page opened
            if (!targetId.empty()) (*b)->Command("Target.closeTarget", {{"targetId", targetId}}, "");
            return;
        }
        if (!error.empty() || targetId.empty()) return page->Fail("the browser opens no page: " + error);
        page->m_targetId = targetId;
        {
            std::lock_guard<std::mutex> lock(page->m_ruleMutex);
            page->m_frameId = targetId;  // a page's main frame has its target's id
        }
        (*b)->Command("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, "",
                      [weak, token, width, height](const json& result, const std::string& error) {
            auto page = weak.lock();
            auto b = token.lock();
            if (!page || !b || !*b) return;
            const std::string sessionId = result.value("sessionId", "");
            if (!error.empty() || sessionId.empty()) return page->Fail("the browser attaches to no page: " + error);
            page->m_sessionId = sessionId;
            ChromiumBrowser& browser = **b;
            browser.Attach(sessionId, page);
            // The page is ready once every part of its set-up is answered: the browser runs
            // a session's commands in several places, and a navigation sent before the
            // message script is in place would load without it.
            const json setup[][2] = {
                {"Page.enable", json::object()},
                // The HTTP cache is the cache holder's only (WebViewCache); the domain's own
                // events are dropped as they arrive.
                {"Network.enable", json::object()},
                {"Network.setCacheDisabled", {{"cacheDisabled", true}}},
                {"Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}},
                // Messages: see MessageScript.
                {"Runtime.enable", json::object()},
                {"Runtime.addBinding", {{"name", page->m_bindingName}}},
                {"Page.addScriptToEvaluateOnNewDocument", {{"source", page->MessageScript()}}},
                {"Emulation.setDefaultBackgroundColorOverride", {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}},
                {"Emulation.setDeviceMetricsOverride",
                 {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}},
            };
            // Shared by the answers to all the set-up commands, which may come in any order. It
            // starts at nine, and the answer that brings it to zero makes the page ready.
            auto left = std::make_shared<size_t>(std::size(setup));
            for (auto& [method, params] : setup) {
                const std::string name = method.get<std::string>();
                browser.Command(name, params, sessionId, [weak, left, name](const json&, const std::string& error) {
                    auto page = weak.lock();
                    // After one command has failed the page is no longer opening, so the remaining
                    // answers are ignored and cannot make it ready.
                    if (!page || page->m_state != State::eOpening) return;
                    if (!error.empty()) return page->Fail("the page cannot be set up: " + name + ": " + error);
                    if (--*left > 0) return;
                    // The state has to change before Flush, or Run would put every waiting step
                    // back in the queue.
                    page->m_state = State::eReady;
                    page->Flush();
                });
            }
        });
    });
}

// A step is either kept for later or called before Run returns. The browser pointer is looked up
// anew for each step, since the browser may have gone since the page opened.
void BrowserPage::Run(Step fn) {
    if (m_state == State::eOpening) {
        m_waiting.push_back(std::move(fn));
        return;
    }
    auto b = m_browser.lock();
    if (m_state != State::eReady || !b || !*b) return fn(nullptr, m_sessionId);
    fn(*b, m_sessionId);
}

// The list is moved out first, so steps that call Run again do not disturb the loop. Each step
// passes through Run once more and sees the state of that moment: if an early one closes the page,
// the later ones get null.
void BrowserPage::Flush() {
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto& fn : waiting) Run(std::move(fn));
}

// A load that fails is reported through onFailed but leaves the page in eReady, so another load
// can follow. This differs from Fail, which ends the page.
void BrowserPage::Navigate(const std::string& url) {
    std::weak_ptr<BrowserPage> weak = weak_from_this();
    Run([weak, url](ChromiumBrowser* browser, const std::string& sessionId) {
        if (!browser) return;
        browser->Command("Page.navigate", {{"url", url}}, sessionId, [weak, url](const json& result, const std::string& error) {
            auto page = weak.lock();
            if (!page || page->m_state != State::eReady) return;
            std::string why = !error.empty() ? error : result.value("errorText", "");
            if (why.empty() || why == "net::ERR_ABORTED") return;  // aborted: a newer load took its place
            engine::Log::Warning("WebView: " + url + " does not load: " + why);
            if (page->m_events.onFailed) page->m_events.onFailed(url + " does not load: " + why);
        });
    });
}

// Stores the text and then navigates to its address, where RequestRule answers the request with
// that text instead of the network.
void BrowserPage::LoadHtml(std::string html, std::string baseUrl) {
    const std::string scheme = SchemeOf(baseUrl);
    // A base such as "about:blank" or an empty one would not bring a request that can be answered
    // with the text, so the placeholder takes its place.
    if (scheme != "http" && scheme != "https" && scheme != "file") baseUrl = PLACEHOLDER_BASE;
    {
        std::lock_guard<std::mutex> lock(m_ruleMutex);
        m_html = std::move(html);
        m_bServeNext = true;
        // The address is forgotten until the request arrives, because the browser may write it
        // differently from baseUrl and later requests are compared with the browser's form.
        m_documentUrl.clear();
        m_fileRoot = FileFolder(baseUrl);
    }
    Navigate(baseUrl);
}

// Clears what LoadHtml left behind, so the stored text is not served again for the new address.
// For a file URL the readable folder becomes the file's own, which also lets the document itself
// through.
void BrowserPage::LoadUrl(std::string url) {
    {
        std::lock_guard<std::mutex> lock(m_ruleMutex);
        m_html.clear();
        m_bServeNext = false;
        m_documentUrl.clear();
        m_fileRoot = FileFolder(url);
    }
    Navigate(url);
}

// A size asked for while the page is opening is sent after the set-up's own size and so replaces
// it.
void BrowserPage::SetSize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    Run([width, height](ChromiumBrowser* browser, const std::string& sessionId) {
        if (!browser) return;
        browser->Command("Emulation.setDeviceMetricsOverride",
                         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, sessionId);
    });
}

// The protocol takes colour parts as bytes but alpha as a fraction. Half a unit is added for
// rounding: 0.5 becomes 127.5 + 0.5 = 128, and 1.0 becomes 255.5, cut to 255.
void BrowserPage::SetBackground(float r, float g, float b, float a) {
    auto byte = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    json color = {{"r", byte(r)}, {"g", byte(g)}, {"b", byte(b)}, {"a", std::clamp(a, 0.0f, 1.0f)}};
    Run([color](ChromiumBrowser* browser, const std::string& sessionId) {
        if (browser) browser->Command("Emulation.setDefaultBackgroundColorOverride", {{"color", color}}, sessionId);
    });
}

// The protocol's flag says whether the cache is disabled, hence the negation.
void BrowserPage::SetHttpCache(bool bOn) {
    Run([bOn](ChromiumBrowser* browser, const std::string& sessionId) {
        if (browser) browser->Command("Network.setCacheDisabled", {{"cacheDisabled", !bOn}}, sessionId);
    });
}

// The callback is listed before the step is run, so a page that fails or closes at any stage can
// still answer it. Whoever takes it off the list first answers it, which keeps it from being
// called twice.
void BrowserPage::Evaluate(std::string script, std::function<void(std::string value, std::string error)> done) {
    auto pending = std::make_shared<Done>(std::move(done));
    m_evaluations.push_back(pending);
    std::weak_ptr<BrowserPage> weak = weak_from_this();
    Run([weak, pending, script = std::move(script)](ChromiumBrowser* browser, const std::string& sessionId) {
        auto page = weak.lock();
        if (!page) return;
        // This answers every listed evaluation, the current one included. m_error is empty when
        // the page was closed without failing first.
        if (!browser) return page->FinishEvaluations(page->m_error.empty() ? "the page is closed" : page->m_error);
        browser->Command("Runtime.evaluate",
                         {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}, sessionId,
                         [weak, pending](const json& result, const std::string& error) {
            auto page = weak.lock();
            if (!page) return;
            auto& list = page->m_evaluations;
            auto it = std::find(list.begin(), list.end(), pending);
            if (it == list.end()) return;  // answered already (the page failed)
            list.erase(it);
            // The callback is moved out and its entry erased before it is called, since it may
            // start another evaluation or close the page.
            Done done = std::move(*pending);
            if (!done) return;
            if (!error.empty()) return done("", error);
            // A script that throws is still a successful command, with the exception described in
            // its result. The exception's description is preferred to the general text when there
            // is one.
            if (auto ex = result.find("exceptionDetails"); ex != result.end()) {
                std::string text = ex->value("text", std::string("exception"));
                if (auto e = ex->find("exception"); e != ex->end() && e->is_object())
                    text = e->value("description", text);
                return done("", text);
            }
            // An undefined result carries no value and is treated as null, so undefined, null and
            // an empty string all arrive as "". The number 42 arrives as "42".
            const json value = result.contains("result") ? result["result"].value("value", json()) : json();
            if (value.is_string()) return done(value.get<std::string>(), "");
            if (value.is_null()) return done("", "");
            done(value.dump(-1, ' ', false, json::error_handler_t::replace), "");
        });
    });
}

// Works on a list moved out of the page, so a callback that calls Evaluate adds to a fresh list
// and not to the one being walked.
void BrowserPage::FinishEvaluations(const std::string& error) {
    auto list = std::move(m_evaluations);
    m_evaluations.clear();
    for (auto& pending : list) {
        Done done = std::move(*pending);
        if (done) done("", error);
    }
}

// A second call does nothing, so the destructor may follow an explicit Close. The state changes
// first, which makes the steps that Flush runs receive null instead of being queued or sent.
void BrowserPage::Close() {
    if (m_state == State::eClosed) return;
    const bool bWasOpen = m_state == State::eReady;
    m_state = State::eClosed;
    auto b = m_browser.lock();
    if (b && *b && bWasOpen) {
        (*b)->Detach(m_sessionId);
        (*b)->Command("Target.closeTarget", {{"targetId", m_targetId}}, "");
    }
    Flush();  // what waited learns the page is closed
    m_events = Events{};
    FinishEvaluations("the page is closed");
}

// The first failure stands, and a closed page cannot fail. Waiting steps and evaluations are
// answered before onFailed; if one of their callbacks closes the page, the events are already
// cleared and onFailed stays silent.
void BrowserPage::Fail(const std::string& error) {
    if (m_state == State::eClosed || m_state == State::eFailed) return;
    m_state = State::eFailed;
    m_error = error;
    Flush();
    FinishEvaluations(error);
    if (m_events.onFailed) m_events.onFailed(error);
}

// Events that arrive before the set-up is complete or after the page has ended are dropped.
void BrowserPage::OnEvent(const std::string& method, const json& params) {
    if (m_state != State::eReady) return;
    if (method == "Runtime.bindingCalled") {
        const std::string url = params.value("payload", "");
        // The payload comes from the page, so both the binding's name and the URL's scheme are
        // tested here again before the shell hears of it.
        if (params.value("name", "") == m_bindingName && IsMessageUrl(url) && m_events.onMessage) m_events.onMessage(url);
    } else if (method == "Page.windowOpen") {
        const std::string url = params.value("url", "");
        if (IsMessageUrl(url) && m_events.onMessage) m_events.onMessage(url);
    } else if (method == "Page.loadEventFired") {
        if (m_events.onLoaded) m_events.onLoaded();
    } else if (method == "Inspector.targetCrashed") {
        engine::Log::Error("WebView: the page crashed");
        Fail("the page crashed");
    } else if (method == "Page.javascriptDialogOpening") {
        // Nobody can answer a dialog: an alert is accepted, a question is declined.
        const std::string type = params.value("type", "");
        engine::Log::Info("WebView: the page's " + type + " \"" + params.value("message", "") + "\" is answered");
        // A dialog holds up the page's scripts until it is answered. Declining makes confirm
        // return false and prompt return null, while accepting beforeunload lets the navigation
        // proceed.
        if (auto b = m_browser.lock(); b && *b)
            (*b)->Command("Page.handleJavaScriptDialog", {{"accept", type == "alert" || type == "beforeunload"}}, m_sessionId);
    }
}

// Returns the command for the caller to send and changes only the fields under m_ruleMutex. The
// stored document is tried first, so text served under a file: address does not have to pass the
// folder test.
json BrowserPage::RequestRule(const json& params) {
    const std::string requestId = params.value("requestId", "");
    const std::string url = params.contains("request") ? params["request"].value("url", "") : "";
    const std::string type = params.value("resourceType", "");
    const std::string frameId = params.value("frameId", "");
    std::lock_guard<std::mutex> lock(m_ruleMutex);
    // The frame id keeps documents of inner frames from being given the stored text. The first
    // main-frame request after LoadHtml is served whatever its address, and later ones only at
    // that same address, so a reload works while a link to another page goes on normally.
    if (type == "Document" && frameId == m_frameId && !m_frameId.empty() &&
        (m_bServeNext || (!m_documentUrl.empty() && url == m_documentUrl))) {
        m_bServeNext = false;
        m_documentUrl = url;
        return {{"method", "Fetch.fulfillRequest"},
                {"params",
                 {{"requestId", requestId},
                  {"responseCode", 200},
                  {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}})},
                  {"body", EncodeBase64(m_html)}}}};
    }
    // m_fileRoot is empty for documents that did not come from a file address, and IsUnder then
    // refuses every file. Other schemes do not enter this branch.
    if (SchemeOf(url) == "file" && !IsUnder(url, m_fileRoot)) {
        engine::Log::Warning("WebView: the page may not read " + url +
                             (m_fileRoot.empty() ? std::string(" (it reads no files)")
                                                 : " (it reads files under " + m_fileRoot + " only)"));
        return {{"method", "Fetch.failRequest"}, {"params", {{"requestId", requestId}, {"errorReason", "AccessDenied"}}}};
    }
    return {{"method", "Fetch.continueRequest"}, {"params", {{"requestId", requestId}}}};
}

}  // namespace kestrel
