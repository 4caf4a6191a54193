#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrel {

class ChromiumBrowser;

// One page target of the browser, the native side of one web view. Made on the main thread;
// what is asked before the browser has opened the page waits and is sent once it has.
//
// The page reaches the shell only through navigations to a non-web scheme: each one is handed
// to onMessage as its URL and never loads, and the document goes on loading as if it had
// never been asked. Every request the page makes passes RequestRule on
// the pipe's thread: the document loaded as text is served from memory under its base URL,
// files are refused unless the document itself came from the same folder, the rest goes on.
class BrowserPage : public std::enable_shared_from_this<BrowserPage> {
public:
    struct Events {
        std::function<void(const std::string& url)> onMessage;
        std::function<void()> onLoaded;                      // the page's load event
        std::function<void(const std::string& error)> onFailed;  // the page cannot go on
    };
    enum class State { eOpening, eReady, eFailed, eClosed };

    // Opens a page target of the given size in the running engine's browser (starting it); a
    // browser that cannot start fails the page at once.
    static std::shared_ptr<BrowserPage> Open(int width, int height, Events events);
    ~BrowserPage();

    // The document `html`, with `baseUrl` as its address (an empty one gets a placeholder
    // address that never resolves).
    void LoadHtml(std::string html, std::string baseUrl);
    void LoadUrl(std::string url);
    void SetSize(int width, int height);
    // Colour parts 0..1; a transparent page shows what is under the view.
    void SetBackground(float r, float g, float b, float a);
    // The browser's HTTP cache for this page (off when the page opens).
    void SetHttpCache(bool bOn);
    // Evaluates a script in the page (a promise is awaited); done gets the value (a string as
    // it is, anything else as JSON) or an error text.
    void Evaluate(std::string script, std::function<void(std::string value, std::string error)> done);
    // Closes the target; no event arrives after this.
    void Close();

    State GetState() const { return m_state; }
    const std::string& Error() const { return m_error; }

    // The browser's side (main thread): a session event, or the end of the page.
    void OnEvent(const std::string& method, const nlohmann::json& params);
    void Fail(const std::string& error);
    // The pipe thread: the command that answers a paused request.
    nlohmann::json RequestRule(const nlohmann::json& params);

    // True for a URL whose scheme is none the browser loads itself (http, https, file, data,
    // about, blob, javascript, ws, wss, filesystem): the page's way to send a message.
    static bool IsMessageUrl(std::string_view url);

    static constexpr const char* PLACEHOLDER_BASE = "http://kestrel-document.invalid/";

private:
    explicit BrowserPage(Events events);
    std::string MessageScript() const;
    void Begin(int width, int height);
    // fn runs with the browser once the page is open (at once when it is), or with null when
    // the page fails or is closed first.
    using Step = std::function<void(ChromiumBrowser* browser, const std::string& sessionId)>;
    void Run(Step fn);
    void Flush();
    void FinishEvaluations(const std::string& error);
    void Navigate(const std::string& url);

    Events m_events;
    State m_state = State::eOpening;
    std::string m_error;
    std::string m_bindingName;  // made for this page; its documents never see it
    std::string m_targetId;
    std::string m_sessionId;
    std::weak_ptr<ChromiumBrowser*> m_browser;
    std::vector<Step> m_waiting;
    using Done = std::function<void(std::string value, std::string error)>;
    std::vector<std::shared_ptr<Done>> m_evaluations;  // sent, not yet answered

    std::mutex m_ruleMutex;  // the document rule, read by the pipe's thread
    std::string m_frameId;
    std::string m_html;
    std::string m_documentUrl;  // the address the document is served under, once requested
    bool m_bServeNext = false;
    std::string m_fileRoot;  // "file:///dir/" of a document loaded from a file; empty: no files
};

}  // namespace kestrel
