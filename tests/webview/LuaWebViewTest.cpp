// The web-view classes as the scripts see them.
#include <gtest/gtest.h>

#include "scripting/LuaTestSupport.h"
#include "webview/WebView.h"
#include "webview/WebViewTestSupport.h"

namespace kestrel::test {
namespace {

// Runs Lua scripts that use the web view, its helper and its cache, and checks the results as text
// through Eval. The first test needs the real browser, because a page has to send a message back
// to a Lua callback; the second works on objects that load no page. A script may turn off the
// static WebView::AutoCache, so TearDown sets it back.
class LuaWebViewTest : public LuaFixture {
protected:
    void TearDown() override {
        WebView::AutoCache = true;
        LuaFixture::TearDown();
    }
};

TEST_F(LuaWebViewTest, CreateWebViewWithoutHostChangesNothing) {
    KESTREL_NEEDS_BROWSER();
    // The helper keeps the view it made. With no host and no view yet the first call gives nil;
    // the last call, also without a host, returns the existing view and ignores the new address,
    // document and callback. The page sends its message from the load event.
    Run(R"(
        WebView.AutoCache = false
        got = {}
        helper = WebViewHelper.New()
        first = helper:CreateWebView(nil, "http://game.invalid/", "<html></html>", function() end)
        go = SceneObject.New("H5MainGame", nil)
        view = helper:CreateWebView(go, "http://game.invalid/",
            "<html><script>window.addEventListener('load', () => { location.href = 'app://hello?a=1&b=2' })</script></html>",
            function(name, keys, values) got[#got + 1] = name .. ":" .. table.concat(keys, ",") .. "=" .. table.concat(values, ",") end,
            {x = 10, y = 20, width = 300, height = 200})
        again = helper:CreateWebView(nil, "u", "h", function(name) got[#got + 1] = "wrong " .. name end)
    )");
    EXPECT_EQ(Eval("first"), "nil");
    // Passes if both calls give the same Lua value or two values that compare equal.
    EXPECT_EQ(Eval("rawequal(view, again) or view == again"), "true");
    EXPECT_EQ(Eval("view.Frame.x .. ' ' .. view.Frame.y .. ' ' .. view.Frame.width .. ' ' .. view.Frame.height"), "10 20 300 200");
    EXPECT_EQ(Eval("view.isVisible"), "true");
    ASSERT_TRUE(RunUntilBrowser(E(), [&] { return Eval("#got") == "1"; }));
    // Keys and values reach the callback as two parallel arrays: "a,b" and "1,2" here.
    EXPECT_EQ(Eval("got[1]"), "hello:a,b=1,2");  // the first callback: the hostless call kept it
    Run("helper:SetRect(1, 2, 3, 4)");
    EXPECT_EQ(Eval("view.Frame.width .. 'x' .. view.Frame.height"), "3x4");
    Run("helper.webview = nil");
    EXPECT_EQ(Eval("helper.webview"), "nil");
    Run("helper:SetRect(5, 5, 5, 5)");  // no view: nothing
    // The view still exists but the helper has let go of it, so the width stays 3 from the earlier
    // SetRect.
    EXPECT_EQ(Eval("view.Frame.width"), "3");
}

TEST_F(LuaWebViewTest, CacheAndInertBrowserFromScripts) {
    // The empty webViewSpecObject must be set before LockCache, because the host is called "Any"
    // and the default name would refuse it.
    Run(R"(
        cache = WebViewCache.New()
        cache.webViewSpecObject = ""
        cache.fileNum = 10
        go = SceneObject.New("Any", nil)
        view = go:AddComponent("WebView")
        view.ignoreCache = true
        same = view:AddCache(cache)
        cache:LockCache(view)
        b = WebBrowserHelper.New(go)
        b:Resize(10, 10) b:LoadHTML("u", "h") b:EvalJS("1", function() end) b:Stop() b:Reload() b:ForceReload() b:Dispose()
    )");
    EXPECT_EQ(Eval("same == cache"), "true");
    EXPECT_EQ(Eval("view.cache.fileNum"), "10");
    EXPECT_EQ(Eval("cache.lockCacheID == view.CacheID"), "true");
    // Scripts can read lockCacheID but not assign it; it changes through LockCache and
    // UnLockCache.
    EXPECT_NE(ErrorOf("cache.lockCacheID = 'x'"), "<no error>");
    Run("cache:UnLockCache()");
    EXPECT_EQ(Eval("cache.lockCacheID"), "");
    // IsLoaded is still false after LoadHTML, while the profile and cache calls report true, which
    // joins up to "falsetruetrue".
    EXPECT_EQ(Eval("tostring(b.IsLoaded) .. tostring(b:SetProfilePath('p')) .. tostring(b:ClearCache('p'))"), "falsetruetrue");
    EXPECT_EQ(Eval("type(WebBrowserHelper.WebBrowserHelper_Callback(print))"), "function");
    EXPECT_EQ(Eval("WebViewCache.EnableLog"), "true");
    // An argument of the wrong type raises an ordinary Lua error that a script can catch.
    EXPECT_NE(ErrorOf("WebViewCache.New():LockCache(42)").find("bad argument"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::test
