/*
 * Keeps one headless Chromium for the running engine and carries DevTools commands, replies and
 * events between it and the pages. ForCurrentEngine finds or starts the browser in a table keyed
 * by engine. Command files a reply under a fresh id and queues the text. OnMessage, on the pipe's
 * thread, matches answers by id and events by session, then passes them to the main thread through
 * PostToMain. The mutex guards the id counter, the replies and the sessions, which both threads
 * use; the slot table has no lock and belongs to the main thread.
 */
#include "webview/ChromiumBrowser.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "engine/Engine.h"
#include "engine/FrameWake.h"
#include "engine/Log.h"
#include "webview/BrowserPage.h"

namespace kestrel {

using nlohmann::json;

namespace {

// One engine's entry. It outlives a browser that ended by itself, so the next web view can start
// another one in the same slot.
struct Slot {
    std::unique_ptr<ChromiumBrowser> browser;
    bool bUnavailable = false;  // a start failed: said once, not tried again
    // Set once the shutdown hook is registered, so that a restarted browser does not add a second
    // one.
    bool bHooked = false;
};
std::unordered_map<engine::Engine*, Slot>& Slots() {
    static std::unordered_map<engine::Engine*, Slot> slots;
    return slots;
}

// Directories pass the X_OK test when they can be searched, so they are ruled out separately.
bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path); }

// Returns the first match in PATH order, skipping empty entries. With "/usr/bin:/bin" (13
// characters) the first pass takes 0 to 8, the second 9 to 13, and start becomes 14, which ends
// the loop.
std::string SearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (IsExecutable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string ChromiumBrowser::FindExecutable() {
    // A set variable decides alone: when it names nothing executable the result is empty, and the
    // PATH is not tried.
    if (const char* forced = std::getenv("KESTREL_CHROMIUM")) return IsExecutable(forced) ? forced : "";
    // The name outranks the folder: a chromium-headless-shell in the last PATH folder wins over a
    // chromium in the first.
    for (const char* name : {"chromium-headless-shell", "chromium"})
        if (std::string found = SearchPath(name); !found.empty()) return found;
    return {};
}

ChromiumBrowser* ChromiumBrowser::Running() {
    if (!engine::Engine::HasCurrent()) return nullptr;
    // Looked up with find, since operator[] would add an empty slot for an engine that never asked
    // for a browser.
    auto it = Slots().find(&engine::Engine::Current());
    return it == Slots().end() ? nullptr : it->second.browser.get();
}

ChromiumBrowser* ChromiumBrowser::ForCurrentEngine() {
    engine::Engine& engine = engine::Engine::Current();
    Slot& slot = Slots()[&engine];
    if (slot.browser) return slot.browser.get();
    if (slot.bUnavailable) return nullptr;
    // Hooked before the start is tried, so the slot goes away with its engine even when no browser
    // ever ran. A slot left behind could be mistaken for that of a later engine at the same
    // address.
    if (!slot.bHooked) {
        slot.bHooked = true;
        engine::Engine* key = &engine;
        engine.AddShutdownHook([key] {
            auto it = Slots().find(key);
            if (it == Slots().end()) return;
            // The browser leaves the table before it is destroyed, so Running() returns null while
            // it shuts down.
            auto browser = std::move(it->second.browser);
            Slots().erase(it);
            browser.reset();
        });
    }
    std::string executable = FindExecutable();
    if (executable.empty()) {
        slot.bUnavailable = true;
        engine::Log::Error(std::getenv("KESTREL_CHROMIUM")
                               ? std::string("WebView: no browser: KESTREL_CHROMIUM names no executable (") +
                                     std::getenv("KESTREL_CHROMIUM") + "); web views fail"
                               : "WebView: no browser: neither chromium-headless-shell nor chromium is on the PATH "
                                 "(scripts/bootstrap installs chromium-headless-shell); web views fail");
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<ChromiumBrowser> browser(new ChromiumBrowser(engine, executable));
    std::string error;
    if (!browser->Start(error)) {
        slot.bUnavailable = true;
        engine::Log::Error("WebView: the browser cannot start: " + error + "; web views fail");
        return nullptr;
    }
    slot.browser = std::move(browser);
    return slot.browser.get();
}

ChromiumBrowser::ChromiumBrowser(engine::Engine& engine, std::string executable)
    : m_engine(engine),
      m_wake(engine.GetFrameWake()),
      m_executable(std::move(executable)),
      m_self(std::make_shared<ChromiumBrowser*>(this)),
      m_token(m_self),
      m_bTrace(std::getenv("KESTREL_DEVTOOLS_TRACE") != nullptr) {}

ChromiumBrowser::~ChromiumBrowser() { Stop(); }

bool ChromiumBrowser::Start(std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string templ = (tmp / "kestrel-browser-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so templ holds the real
    // folder afterwards.
    if (!mkdtemp(templ.data())) {
        error = "no temporary profile folder under " + tmp.string();
        return false;
    }
    m_profileDir = templ;
    std::vector<std::string> args = {
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + m_profileDir,
        "--no-first-run",
        "--no-default-browser-check",
        "--no-proxy-server",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-default-apps",
        "--disable-breakpad",
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--mute-audio",
        "--hide-scrollbars",
        "--password-store=basic",
        "about:blank",
    };
    // Chromium refuses to run as root inside its own sandbox (it needs an unprivileged user
    // for it); a root host runs it without.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    // The log lies inside the profile folder and is deleted along with it.
    const std::string logPath = m_profileDir + "/browser.log";
    // Both handlers run on the pipe's thread and may be called before this function returns. They
    // hold a bare this, which is why Stop joins that thread before the members are destroyed.
    if (!m_pipe.Start(
            m_executable, args, logPath,
            [this](std::string text) { OnMessage(std::move(text)); },
            [this](std::string why, bool bStopped) { OnClosed(std::move(why), bStopped); }, error)) {
        fs::remove_all(m_profileDir, ec);
        return false;
    }
    m_probeId = m_engine.AddWorkProbe([this] { return PendingCommands() > 0; });
    return true;
}

// The order matters: the probe and the token go first, so no posted work reaches a browser being
// torn down; then the process ends, and only then are its pages and profile released.
void ChromiumBrowser::Stop() {
    if (m_probeId >= 0) {
        m_engine.RemoveWorkProbe(m_probeId);
        m_probeId = -1;
    }
    *m_self = nullptr;  // work posted before now finds no browser
    {
        // Waiting replies are dropped without being called.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.clear();
    }
    // Id 0 cannot clash with a command, as m_nextId starts at 1. The pipe's writer sends what is
    // queued before it closes, so this request still goes out ahead of the stop.
    m_pipe.Send(json{{"id", 0}, {"method", "Browser.close"}}.dump());
    m_pipe.Stop(3.0);
    // Declared outside the lock, so the pages are released after the mutex is free; a page that
    // calls Detach while being destroyed would otherwise lock it twice.
    std::map<std::string, std::shared_ptr<BrowserPage>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions.swap(m_sessions);
    }
    if (!m_profileDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_profileDir, ec);
        m_profileDir.clear();
    }
}

void ChromiumBrowser::Command(const std::string& method, json params, const std::string& sessionId, Reply reply) {
    json message = {{"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    {
        // The reply is stored before the text is sent, so even an immediate answer finds it. An
        // empty reply is stored too, which makes PendingCommands count that command.
        std::lock_guard<std::mutex> lock(m_mutex);
        const int id = m_nextId++;
        message["id"] = id;
        m_replies.emplace(id, std::move(reply));
    }
    // Invalid UTF-8 is replaced in the output; the default handling would throw.
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    if (m_bTrace) engine::Log::Info("WebView trace -> " + text.substr(0, 400));
    m_pipe.Send(std::move(text));
}

void ChromiumBrowser::Attach(const std::string& sessionId, const std::shared_ptr<BrowserPage>& page) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[sessionId] = page;
}

void ChromiumBrowser::Detach(const std::string& sessionId) {
    // Declared before the lock and so destroyed after it: if this is the last reference, the page
    // is destroyed with the mutex free.
    std::shared_ptr<BrowserPage> gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) return;
    gone = std::move(it->second);
    m_sessions.erase(it);
}

size_t ChromiumBrowser::PendingCommands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies.size();
}

void ChromiumBrowser::PostToMain(std::function<void(ChromiumBrowser&)> fn) {
    // The closure holds the token and not the browser, and checks it when it runs: an expired
    // token or a null pointer inside it means the browser has gone, and the work is skipped.
    std::weak_ptr<ChromiumBrowser*> token = m_token;
    m_engine.Post([token, fn = std::move(fn)] {
        auto self = token.lock();
        if (self && *self) fn(**self);
    });
    m_wake->Wake();
}

// The pipe's thread.
void ChromiumBrowser::OnMessage(std::string text) {
    if (m_bTrace) engine::Log::Info("WebView trace <- " + text.substr(0, 400));
    // Parsing without exceptions yields a discarded value for bad text; an exception leaving this
    // thread would end the process.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        engine::Log::Warning("WebView: the browser sent a message that is no JSON object");
        return;
    }
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_replies.find(id->get<int>());
            // Answers to request decisions end here, since their ids were never filed, as do
            // replies that come after Stop cleared the map.
            if (it == m_replies.end()) return;
            reply = std::move(it->second);
            m_replies.erase(it);
        }
        if (!reply) {
            m_wake->Wake();  // a command less in flight
            return;
        }
        std::string error;
        // An error of {"message": "No target"} gives the text "No target"; an object without a
        // message gives "error", and a value of another kind is passed on as JSON.
        if (auto e = message.find("error"); e != message.end())
            error = e->is_object() ? e->value("message", std::string("error")) : e->dump();
        json result = message.value("result", json::object());
        PostToMain([reply = std::move(reply), result = std::move(result), error = std::move(error)](ChromiumBrowser&) {
            reply(result, error);
        });
        return;
    }
    const std::string method = message.value("method", "");
    // Network is on for its cache switch, Runtime for the message binding: nothing else of
    // theirs is wanted.
    if (method.compare(0, 8, "Network.") == 0) return;
    if (method.compare(0, 8, "Runtime.") == 0 && method != "Runtime.bindingCalled") return;
    const std::string sessionId = message.value("sessionId", "");
    // The copy keeps the page alive while it is used outside the lock, even if the main thread
    // detaches it meanwhile.
    std::shared_ptr<BrowserPage> page;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto it = m_sessions.find(sessionId); it != m_sessions.end()) page = it->second;
    }
    if (!page) return;
    json params = message.value("params", json::object());
    if (method == "Fetch.requestPaused") {
        // The rule's answer is itself a command; it only needs the session and an id before it is
        // sent from this thread.
        json answer = page->RequestRule(params);
        answer["sessionId"] = sessionId;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answer["id"] = m_nextId++;  // no reply is awaited: none is kept
        }
        m_pipe.Send(answer.dump(-1, ' ', false, json::error_handler_t::replace));
        return;
    }
    // A queued event does not keep its page alive: if the page goes before the event's turn, the
    // event is dropped.
    std::weak_ptr<BrowserPage> weak = page;
    PostToMain([weak, method, params = std::move(params)](ChromiumBrowser&) {
        if (auto p = weak.lock()) p->OnEvent(method, params);
    });
}

// The pipe's thread, once.
void ChromiumBrowser::OnClosed(std::string why, bool bStopped) {
    // Stop does its own cleanup, so there is nothing to report or release here.
    if (bStopped) return;
    // This must run on the main thread: destroying the browser joins the pipe's reader, and that
    // is the thread calling now.
    PostToMain([why](ChromiumBrowser& self) {
        engine::Log::Error("WebView: the browser (" + self.m_executable + ") ended: " + why +
                           "; its web views fail, the next one starts a new browser");
        std::map<std::string, std::shared_ptr<BrowserPage>> sessions;
        {
            // The sessions are taken out under the lock and failed outside it, so a page may call
            // back into Detach or Command.
            std::lock_guard<std::mutex> lock(self.m_mutex);
            sessions.swap(self.m_sessions);
            self.m_replies.clear();
        }
        for (auto& [id, page] : sessions) page->Fail("the browser ended: " + why);
        // Gone for good: the next web view starts a new one.
        auto it = Slots().find(&self.m_engine);
        // Only the slot's own browser is removed. It is moved out first, so the slot already reads
        // as empty during the destructor; self is gone after the reset.
        if (it != Slots().end() && it->second.browser.get() == &self) {
            auto doomed = std::move(it->second.browser);
            doomed.reset();
        }
    });
}

}  // namespace kestrel
