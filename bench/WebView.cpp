// Web views on the headless browser.
//   BM_FirstMessage: CreateWebView to the page's first message reaching the callback, a new view
//     each iteration (the browser is up already); "Time" is one such round.
//   BM_BrowserLoad: the browser's own time for the same page: a new page target opened, the
//     page navigated to the same document served over loopback, to its load event
//     (Page.loadEventFired), driven over a pipe of the benchmark's own without the shell.
//   BM_Frame/0, /1 and /2: one engine frame of a scene of 1,000 behaviours, without a web view,
//     with an open view whose page is loaded and idle, and with one whose page changes its text
//     every 16 ms (the browser's own work then competes for the machine).
//   build/bench/bench_WebView
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "support/LoopbackHttp.h"
#include "webview/ChromiumBrowser.h"
#include "webview/DevToolsPipe.h"
#include "webview/WebView.h"
#include "webview/WebViewHelper.h"

using namespace engine;
using nlohmann::json;

namespace {

const char* PAGE =
    "<html><head><title>bench</title><style>body{font:16px sans-serif}</style></head><body>"
    "<h1>page</h1><p id=t>text</p><script>"
    "window.addEventListener('load', () => { location.href = 'app://ready?t=' + Date.now(); });"
    "</script></body></html>";

// Drives engine frames until pred holds. The deadline comes from the steady clock, not from engine
// time, so a page that never answers ends the wait. pred is tested first: a condition that already
// holds costs no frame, and one met by the last tick still counts.
bool RunUntil(Engine& e, const std::function<bool()>& pred, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        e.WaitForNextFrame(1.0 / 60);
        e.Tick(1.0 / 60);
    }
    return true;
}

void BM_FirstMessage(benchmark::State& state) {
    if (kestrel::ChromiumBrowser::FindExecutable().empty()) return state.SkipWithError("no browser");
    EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    Engine engine(cfg);
    kestrel::WebView::AutoCache = false;
    kestrel::WebViewHelper helper;
    int got = 0;
    auto onMessage = [&](std::string, std::vector<std::string>, std::vector<std::string>) { ++got; };
    // The browser starts with the first view.
    {
        auto warm = SceneObject::Create("Warm");
        helper.CreateWebView(warm.Get(), "http://bench.invalid/", PAGE, onMessage);
        if (!RunUntil(engine, [&] { return got > 0; })) return state.SkipWithError("no message from the warm-up page");
        DestroyImmediate(warm.Get());
    }
    for (auto _ : state) {
        // Zeroed before the view is made: the count left by the previous round or the warm-up
        // would end RunUntil at once.
        got = 0;
        auto host = SceneObject::Create("H5MainGame");
        helper.CreateWebView(host.Get(), "http://bench.invalid/", PAGE, onMessage);
        if (!RunUntil(engine, [&] { return got > 0; })) return state.SkipWithError("no message");
        // Destroying the view, and the frame after it, stay outside the timed round; without the
        // destruction each iteration would leave another page open.
        state.PauseTiming();
        DestroyImmediate(host.Get());
        engine.Tick(1.0 / 60);
        state.ResumeTiming();
    }
}

// A bare DevTools client: commands by id, events in arrival order.
class RawBrowser {
public:
    bool Start() {
        // mkdtemp writes the chosen name over the X's, so this must be an array and not a pointer
        // to a literal.
        char dir[] = "/tmp/kestrel-bench-browser-XXXXXX";
        if (!mkdtemp(dir)) return false;
        m_dir = dir;
        std::vector<std::string> args = {"--headless", "--remote-debugging-pipe", "--user-data-dir=" + m_dir,
                                         "--no-first-run", "--no-proxy-server", "--disable-background-networking",
                                         "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars", "about:blank"};
        // Chromium refuses to start as root with its sandbox on.
        if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
        std::string error;
        return m_pipe.Start(
            kestrel::ChromiumBrowser::FindExecutable(), args, m_dir + "/browser.log",
            [this](std::string text) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_inbox.push_back(json::parse(text, nullptr, false));
                m_cv.notify_all();
            },
            [](std::string, bool) {}, error);
    }
    ~RawBrowser() {
        // The pipe is stopped while the inbox and its mutex still exist: m_pipe is declared first,
        // so its own destructor would run after theirs.
        m_pipe.Stop(2);
        std::filesystem::remove_all(m_dir);
    }
    // Sends one command and blocks until the reply with its id. Ids start at 1, so the default -1
    // that events get for lacking an id cannot match. An error reply, which has no "result", and a
    // timeout both yield an empty object.
    json Call(const std::string& method, json params, const std::string& session = "") {
        const int id = m_next++;
        json m = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) m["sessionId"] = session;
        m_pipe.Send(m.dump());
        return WaitFor([&](const json& j) { return j.value("id", -1) == id; }).value("result", json::object());
    }
    // Takes out the oldest matching message and leaves the others, so an event that arrived while
    // Call waited for a reply is still found later. pred runs with m_mutex held and must not call
    // back into this object.
    json WaitFor(const std::function<bool(const json&)>& pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
                if (pred(*it)) {
                    json j = std::move(*it);
                    m_inbox.erase(it);
                    return j;
                }
            }
            // The 30 seconds apply to each wait, not to the whole call: a message that does not
            // match starts them again.
            if (m_cv.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout) return json::object();
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inbox.clear();
    }

private:
    kestrel::DevToolsPipe m_pipe;
    std::string m_dir;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<json> m_inbox;
    int m_next = 1;
};

void BM_BrowserLoad(benchmark::State& state) {
    if (kestrel::ChromiumBrowser::FindExecutable().empty()) return state.SkipWithError("no browser");
    kestrel::test::LoopbackHttp http;
    http.server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(PAGE, "text/html"); });
    http.Start();
    RawBrowser b;
    if (!b.Start()) return state.SkipWithError("the browser does not start");
    for (auto _ : state) {
        const std::string target = b.Call("Target.createTarget", {{"url", "about:blank"}}).value("targetId", "");
        // With flatten, the attached page's messages share the one pipe and are told apart by
        // sessionId, the field Call adds when it is given a session.
        const std::string session =
            b.Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).value("sessionId", "");
        // Page events are sent only after Page.enable, so it must precede the navigation.
        b.Call("Page.enable", json::object(), session);
        b.Call("Page.navigate", {{"url", http.Url("/")}}, session);
        // The load event may arrive before the reply to Page.navigate has been taken; it then
        // waits in the inbox and is found here.
        b.WaitFor([&](const json& j) { return j.value("method", "") == "Page.loadEventFired" && j.value("sessionId", "") == session; });
        state.PauseTiming();
        // Closing the page and emptying the inbox, both untimed, keep open pages and unread events
        // from piling up over the rounds.
        b.Call("Target.closeTarget", {{"targetId", target}});
        b.Clear();
        state.ResumeTiming();
    }
}

struct Ticking : Behaviour {
    int frames = 0;
    void Update() override { ++frames; }
};

void BM_Frame(benchmark::State& state) {
    // The argument picks the case: 0 gives no view, 1 a view with still text, 2 a view whose page
    // also gets the timer script.
    const bool bView = state.range(0) != 0;
    const bool bBusy = state.range(0) == 2;
    if (bView && kestrel::ChromiumBrowser::FindExecutable().empty()) return state.SkipWithError("no browser");
    EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    Engine engine(cfg);
    auto root = SceneObject::Create("Root");
    for (int i = 0; i < 1000; ++i) SceneObject::Create("B" + std::to_string(i), root.Get())->AddComponent<Ticking>();
    kestrel::WebView::AutoCache = false;
    kestrel::WebViewHelper helper;
    if (bView) {
        bool bLoaded = false;
        auto host = SceneObject::Create("H5MainGame");
        const std::string busy = "<script>let n = 0;"
                                 "setInterval(() => { document.getElementById('t').textContent = ++n; }, 16);</script>";
        auto* view = helper.CreateWebView(host.Get(), "http://bench.invalid/",
                                          "<html><body><p id=t>0</p>" + (bBusy ? busy : "") + "</body></html>", {});
        if (!RunUntil(engine, [&] { return bLoaded = view->IsLoaded(); })) return state.SkipWithError("no page");
    }
    // Two untimed frames come first, to keep first-frame work out of the measurement.
    engine.RunFrames(2);
    for (auto _ : state) engine.Tick(1.0 / 30);
}

}  // namespace

// A round includes waiting for the browser's process, which this thread's CPU time would miss,
// hence real time.
BENCHMARK(BM_FirstMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_BrowserLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
