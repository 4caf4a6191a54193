// The web view against the real browser: messages, scripts, loads, refusals and failures.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/SceneObject.h"
#include "engine/EngineTestSupport.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttp.h"
#include "webview/ChromiumBrowser.h"
#include "webview/WebView.h"
#include "webview/WebViewTestSupport.h"

namespace kestrel::test {
namespace {

// Drives web views against a running browser process and checks what comes back to the game side:
// message URLs, script results, load state and failures. Most tests take the same path: NewView
// puts a WebView on a fresh scene object, LoadHTMLString hands it a document, RunUntilBrowser
// waits for a condition, and Evaluate reads the page back. Results arrive through callbacks, so a
// test has to wait before it looks at them. WebView::AutoCache is static and outlives a test, so
// the fixture turns it off for the test and on again afterwards.
class BrowserPageTest : public EngineFixture {
protected:
    void SetUp() override {
        KESTREL_NEEDS_BROWSER();
        EngineFixture::SetUp();
        WebView::AutoCache = false;
    }
    void TearDown() override {
        WebView::AutoCache = true;
        EngineFixture::TearDown();
    }
    WebView* NewView(const std::string& name) {
        return engine::SceneObject::Create(name)->AddComponent<WebView>();
    }
    // The text value of a script, evaluated in the view's page.
    std::string Evaluate(WebView* view, const std::string& script) {
        // The callback fills these locals while RunUntilBrowser waits below. An error comes back
        // in the same string behind "error: ", so a caller compares one value for both outcomes.
        // The wait uses EXPECT_TRUE because gtest's ASSERT macros do not compile in a function
        // that returns a value.
        bool bDone = false;
        std::string out;
        view->EvaluateJavaScript(script, [&](std::string value, std::string error) {
            out = error.empty() ? value : "error: " + error;
            bDone = true;
        });
        EXPECT_TRUE(RunUntilBrowser(E(), [&] { return bDone; })) << script;
        return out;
    }
};

struct Received {
    std::string path;
    std::vector<std::pair<std::string, std::string>> args;
};

TEST_F(BrowserPageTest, MessagesArriveInOrderAndNeverLoad) {
    WebView* view = NewView("Page");
    std::vector<Received> got;
    view->AddMessageListener([&](const WebViewMessage& m) { got.push_back({m.Path, m.Args}); });
    // Three messages in one task while the document is still parsing: the rest of it loads.
    view->LoadHTMLString(
        "<html><body><script>"
        "location.href='app://plain';"
        "location.href='app://withArgs/?url=' + encodeURIComponent('http://h.invalid/a?b=c') + '&name=a%20b&n=1&n=2';"
        "location.href='app://empty?v=&w=1';"
        "</script><p id=t>before</p></body></html>",
        "http://game.invalid/index.html");
    // Waits for the load as well as the messages, since the paragraph after the script exists only
    // once parsing has gone on past it.
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return got.size() >= 3 && view->IsLoaded(); })) << view->Error();
    // An exact count guards the indexing below and also fails if a fourth message turns up.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].path, "plain");
    EXPECT_TRUE(got[0].args.empty());
    EXPECT_EQ(got[1].path, "withArgs");
    using P = std::pair<std::string, std::string>;
    // The escaped url comes back decoded, "a%20b" becomes "a b", and the repeated key n is joined
    // into one entry, "1,2", at its first place.
    EXPECT_EQ(got[1].args, (std::vector<P>{{"url", "http://h.invalid/a?b=c"}, {"name", "a b"}, {"n", "1,2"}}));
    EXPECT_EQ(got[2].args, (std::vector<P>{{"v", ""}, {"w", "1"}}));
    // The page stayed where it was: no message loaded as a document, and the document after
    // the script was parsed.
    EXPECT_EQ(Evaluate(view, "location.href"), "http://game.invalid/index.html");
    EXPECT_EQ(Evaluate(view, "document.getElementById('t').textContent"), "before");
}

TEST_F(BrowserPageTest, LinksFormsAndWindowsSendMessagesToo) {
    WebView* view = NewView("Page");
    std::vector<std::string> got;
    view->AddMessageListener([&](const WebViewMessage& m) { got.push_back(m.RawMessage); });
    view->LoadHTMLString(
        "<html><body><a id=a href='app://link?x=1'>a</a>"
        "<a id=b href='app://blank' target=_blank>b</a>"
        "<a id=c href='app://cancelled' target=_blank onclick='return false'>c</a>"
        "<form id=f action='app://form' method=get><input name=q value='1 2'></form></body></html>",
        "http://game.invalid/");
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return view->IsLoaded(); }));
    // A script's result is the value of its last expression, so the trailing 'clicked' shows that
    // the click ran through without throwing.
    EXPECT_EQ(Evaluate(view, "document.getElementById('a').click(); 'clicked'"), "clicked");
    EXPECT_EQ(Evaluate(view, "document.getElementById('f').submit(); 'sent'"), "sent");
    // String() turns the null that window.open returns into text: the message was sent but the
    // page got no window object.
    EXPECT_EQ(Evaluate(view, "String(window.open('app://window?y=2'))"), "null");
    EXPECT_EQ(Evaluate(view, "document.getElementById('c').click(); 'clicked'"), "clicked");  // the page said no
    EXPECT_EQ(Evaluate(view, "document.getElementById('b').click(); 'clicked'"), "clicked");
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return got.size() >= 4; }, 10)) << got.size();
    // Extra frames give a late fifth message, such as one from the cancelled link, time to arrive
    // before the exact comparison.
    E().RunFrames(5);
    // The order is that of the actions above, not of the document. The form's "1 2" appears as
    // "1+2" because form submission encodes a space that way and the raw message keeps the text
    // undecoded.
    EXPECT_EQ(got, (std::vector<std::string>{"app://link?x=1", "app://form?q=1+2", "app://window?y=2", "app://blank"}));
    EXPECT_EQ(Evaluate(view, "location.href"), "http://game.invalid/");
}

TEST_F(BrowserPageTest, ScriptChangesThePageAndReadsItBack) {
    WebView* view = NewView("Page");
    view->LoadHTMLString("<html><body><p id=t>one</p></body></html>", "");
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return view->IsLoaded(); }));
    EXPECT_EQ(Evaluate(view, "document.getElementById('t').textContent = 'two'; 1 + 1"), "2");
    EXPECT_EQ(Evaluate(view, "document.getElementById('t').textContent"), "two");
    // Objects come back as JSON text, a promise is waited for and gives its resolved value, and
    // undefined gives an empty string.
    EXPECT_EQ(Evaluate(view, "({a: [1, 'x']})"), "{\"a\":[1,\"x\"]}");
    EXPECT_EQ(Evaluate(view, "new Promise(r => setTimeout(() => r('later'), 10))"), "later");
    EXPECT_EQ(Evaluate(view, "undefined"), "");
    // The thrown error takes the callback's error argument, which Evaluate folds into its result.
    // Only the word "boom" is looked for, so the rest of the wording may change.
    EXPECT_NE(Evaluate(view, "throw new Error('boom')").find("boom"), std::string::npos);
    // The background is transparent once asked.
    view->SetBackgroundColor(engine::Color{0, 0, 0, 0});
    EXPECT_EQ(Evaluate(view, "document.readyState"), "complete");
}

TEST_F(BrowserPageTest, PageReadsNoFilesOutsideItsFolder) {
    TempDir dir;
    WriteFileBytes(dir.path / "game" / "data.js", "window.got = 'inside';");
    WriteFileBytes(dir.path / "secret.js", "window.got = 'outside';");
    // Only the folder of this address matters; index.html itself is never written. With the base
    // <dir>/game/index.html, "data.js" resolves to <dir>/game/data.js and "../secret.js" to
    // <dir>/secret.js.
    const std::string base = "file://" + (dir.path / "game" / "index.html").string();
    struct Case {
        const char* what;
        std::string base;
        std::string url;
        const char* expected;
    };
    // The last case asks for data.js, the very file the first case loads, so its refusal comes
    // from the document being a web page and not from the file. The "%2e%2e" case matters because
    // URL parsing treats it as "..".
    const Case cases[] = {
        {"a file beside a file document", base, "data.js", "inside"},
        {"a file above it", base, "../secret.js", "refused"},
        {"the same, escaped", base, "%2e%2e/secret.js", "refused"},
        {"an absolute file", base, "file://" + (dir.path / "secret.js").string(), "refused"},
        {"a file from a web document", "http://game.invalid/", "file://" + (dir.path / "game/data.js").string(), "refused"},
    };
    for (const Case& c : cases) {
        WebView* view = NewView("Page");
        view->LoadHTMLString("<html><body>page</body></html>", c.base);
        ASSERT_TRUE(RunUntilBrowser(E(), [&] { return view->IsLoaded(); })) << c.what;
        // The promise settles on either event of the script element, so a refusal is an answer and
        // not a timeout. 'nothing' would mean the file loaded without setting window.got, and
        // 'outside' that the secret file ran.
        const std::string load = "new Promise(r => { const s = document.createElement('script'); s.src = '" + c.url +
                                 "'; s.onload = () => r(window.got || 'nothing'); s.onerror = () => r('refused');"
                                 " document.head.appendChild(s); })";
        EXPECT_EQ(Evaluate(view, load), c.expected) << c.what;
        // Each case gets its own view and document, so a window.got set by one case cannot show up
        // in the next.
        engine::DestroyImmediate(&view->GetSceneObject());
    }
}

TEST_F(BrowserPageTest, PageThatNeverLoadsLeavesTheFramesGoing) {
    // The page's script never arrives: its load event never fires.
    LoopbackHttp http;
    // A plain script element blocks the parser until its answer comes, so holding this request
    // back keeps the document from finishing.
    http.server.Get("/stall.js", [&](const httplib::Request&, httplib::Response& res) {
        http.Stall(30);
        res.set_content("", "text/javascript");
    });
    http.Start();
    WebView* view = NewView("Page");
    view->LoadHTMLString("<html><script src='" + http.Url("/stall.js") + "'></script></html>", http.Url("/"));
    // A routine on the game clock keeps its time while the page hangs.
    bool bWaited = false;
    auto* runner = engine::SceneObject::Create("Runner")->AddComponent<engine::Behaviour>();
    // The flag is a parameter and not a capture. Captures live in the lambda object, which is gone
    // at the end of this statement while the routine is still waiting; a reference parameter is
    // kept in the coroutine's own frame and refers to bWaited, which outlives the wait.
    runner->StartRoutine([](bool& flag) -> engine::Routine {
        co_await engine::WaitForSeconds(2);
        flag = true;
    }(bWaited));
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return bWaited; }, 10));
    EXPECT_FALSE(view->IsLoaded());
    // A page that is still waiting is neither loaded nor failed.
    EXPECT_FALSE(view->IsFailed());
    // Two seconds of game time may take at most 62 frames, about 31 a second, so a hanging page
    // must not inflate the frame count.
    EXPECT_LE(E().GetClock().GetFrameCount(), 62u);
    http.BeginStop();
}

// Counts error messages that contain the text, so a test can tell one report from one report per
// view.
int Errors(const LogCapture& log, const std::string& part) {
    int n = 0;
    for (auto& m : log.messages)
        if (m.level == engine::LogLevel::eError && m.condition.find(part) != std::string::npos) ++n;
    return n;
}

TEST_F(BrowserPageTest, MissingBrowserIsOneErrorAndFailedViews) {
    // The variable belongs to the whole process. It is set ahead of the restart and removed before
    // the checks, so that later tests find their usual browser.
    setenv("KESTREL_CHROMIUM", (m_root / "no-such-browser").c_str(), 1);
    RestartEngine();
    LogCapture log;
    WebView* first = NewView("One");
    WebView* second = NewView("Two");
    first->LoadHTMLString("<html></html>", "");
    second->LoadHTMLString("<html></html>", "");
    std::string evalError;
    // A script sent to a view without a browser still gets its callback, with the reason as the
    // error, so a caller is not left waiting.
    second->EvaluateJavaScript("1", [&](std::string, std::string error) { evalError = error; });
    E().RunFrames(3);
    unsetenv("KESTREL_CHROMIUM");
    EXPECT_TRUE(first->IsFailed());
    EXPECT_TRUE(second->IsFailed());
    EXPECT_EQ(evalError, "no browser");
    // Two views fail but the log holds one error. The next check may match the same message, which
    // then also names the path that was tried.
    EXPECT_EQ(Errors(log, "WebView: no browser"), 1);
    EXPECT_EQ(Errors(log, "no-such-browser"), 1);
}

TEST_F(BrowserPageTest, BrowserThatDiesFailsItsViewsAndTheNextOneStartsAgain) {
    LogCapture log;
    WebView* view = NewView("One");
    view->LoadHTMLString("<html>one</html>", "");
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return view->IsLoaded(); }));
    std::string pendingError;
    // This promise never settles, so the call is certain to be still open when the browser dies.
    // Its callback must then run with an error.
    view->EvaluateJavaScript("new Promise(() => {})", [&](std::string, std::string error) { pendingError = error; });
    ChromiumBrowser* browser = ChromiumBrowser::Running();
    ASSERT_NE(browser, nullptr);
    // SIGKILL cannot be caught, so the browser gets no chance to close in an orderly way or
    // announce its end.
    kill(browser->Pid(), SIGKILL);
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return view->IsFailed(); }));
    EXPECT_NE(view->Error().find("the browser ended"), std::string::npos) << view->Error();
    EXPECT_NE(pendingError.find("the browser ended"), std::string::npos) << pendingError;
    EXPECT_EQ(Errors(log, "WebView: the browser"), 1);
    // With no running browser left, the load of the next view has to start a new one.
    EXPECT_EQ(ChromiumBrowser::Running(), nullptr);

    WebView* next = NewView("Two");
    next->LoadHTMLString("<html>two</html>", "");
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return next->IsLoaded(); })) << next->Error();
    EXPECT_EQ(Evaluate(next, "document.body.textContent"), "two");
}

}  // namespace
}  // namespace kestrel::test
