#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "webview/DevToolsPipe.h"

namespace engine {
class Engine;
class FrameWake;
}  // namespace engine

namespace kestrel {

class BrowserPage;

// The headless browser behind the engine's web views: Chromium driven over its DevTools pipe,
// started on the first web view with a temporary profile of its own, and stopped (profile and
// all) when the engine shuts down. It opens no port: the pipe is the only way in.
//
// Replies and events are read on the pipe's own thread and handed to the main thread through
// the engine's queue, which runs them at the start of a frame; the frame loop never waits for
// the browser. Requests the pages make are decided on the pipe's thread, without a frame's
// delay (BrowserPage::RequestRule).
//
// A browser that cannot start is one error in the log; later web views fail without another.
// One that ends by itself is one error too; every open page fails, and the next web view
// starts a new browser.
class ChromiumBrowser {
public:
    // The running engine's browser, started now when needed; null when it cannot start.
    static ChromiumBrowser* ForCurrentEngine();
    // The running engine's browser when one is up (starts nothing).
    static ChromiumBrowser* Running();
    // The browser executable: $KESTREL_CHROMIUM when set, else chromium-headless-shell or
    // chromium on the PATH; empty when there is none.
    static std::string FindExecutable();

    ~ChromiumBrowser();

    using Reply = std::function<void(const nlohmann::json& result, const std::string& error)>;
    // Sends a command (to a page's session, or to the browser when sessionId is empty); the
    // reply runs on the main thread with the result, or with the protocol's error text. A
    // reply never comes when the browser ends first: then the pages hear of it.
    void Command(const std::string& method, nlohmann::json params, const std::string& sessionId, Reply reply = {});

    // A page session starts and stops receiving events and request decisions.
    void Attach(const std::string& sessionId, const std::shared_ptr<BrowserPage>& page);
    void Detach(const std::string& sessionId);

    // Commands sent and not yet answered (the host runs in real time while there are some).
    size_t PendingCommands() const;
    const std::string& Executable() const { return m_executable; }
    pid_t Pid() const { return m_pipe.Pid(); }
    // Reads as expired once this browser has gone (pages keep it instead of a pointer).
    std::weak_ptr<ChromiumBrowser*> Token() const { return m_token; }

private:
    ChromiumBrowser(engine::Engine& engine, std::string executable);
    bool Start(std::string& error);
    void OnMessage(std::string text);
    void OnClosed(std::string why, bool bStopped);
    void Stop();
    void PostToMain(std::function<void(ChromiumBrowser&)> fn);

    engine::Engine& m_engine;
    std::shared_ptr<engine::FrameWake> m_wake;
    std::string m_executable;
    std::string m_profileDir;
    // Posted work checks this before touching the browser: it may have gone meanwhile.
    // m_self is changed on the main thread only; m_token, made with it, is read anywhere.
    std::shared_ptr<ChromiumBrowser*> m_self;
    const std::weak_ptr<ChromiumBrowser*> m_token;
    int m_probeId = -1;
    const bool m_bTrace;  // $KESTREL_DEVTOOLS_TRACE: every message in the log (cut at 400 bytes)

    mutable std::mutex m_mutex;  // what the pipe's thread shares: replies, sessions
    int m_nextId = 1;
    std::map<int, Reply> m_replies;
    std::map<std::string, std::shared_ptr<BrowserPage>> m_sessions;
    DevToolsPipe m_pipe;  // last: its threads stop before the rest goes
};

}  // namespace kestrel
