// The cache hooks of the web view and the calls they make into the Java side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/EngineTestSupport.h"
#include "engine/JavaBridge.h"
#include "engine/SceneObject.h"
#include "support/EngineFixture.h"
#include "webview/DesktopKvWrap.h"
#include "webview/WebView.h"
#include "webview/WebViewCache.h"

namespace kestrel::test {
namespace {

// Checks when a web view takes and gives up the Java-side cache lock, and which Java calls that
// makes. A WebViewCache decides whether a view may lock and calls the Java class, here played by
// DesktopKvWrap, whose state shows who holds the lock; a recorder keeps the calls for KvCalls. The
// class definition, the DesktopKvWrap state and the static switches are shared by the whole
// process, so they are reset around each test. There is one native lock, so a test with two caches
// must unlock one before the other can succeed.
class WebViewCacheTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Undefining comes before EnsureInstalled; the other way round it would remove the class
        // just installed.
        engine::JavaBridge::UndefineClass(WebViewCache::JAVA_CLASS);
        DesktopKvWrap::Reset();
        DesktopKvWrap::EnsureInstalled();
        engine::Log::SetMainThread();
    }
    void TearDown() override {
        WebView::AutoCache = true;
        WebViewCache::EnableLog = true;
        engine::JavaBridge::UndefineClass(WebViewCache::JAVA_CLASS);
        DesktopKvWrap::Reset();
        EngineFixture::TearDown();
    }
    WebView* NewView(const std::string& name) { return engine::SceneObject::Create(name)->AddComponent<WebView>(); }
    // "Member(arg, ...)" of every KvWrap call so far, and forgets them.
    std::vector<std::string> KvCalls() {
        std::vector<std::string> out;
        // Take empties the recorder, so each KvCalls covers only what happened since the one
        // before. Calls to other classes are dropped with it.
        for (auto& r : m_calls.Take()) {
            if (r.className != WebViewCache::JAVA_CLASS) continue;
            std::string s = r.member + "(";
            // Arguments are recorded as text with strings already in quotes, which is why the
            // expected lists contain escaped quotes.
            for (size_t i = 0; i < r.args.size(); ++i) s += (i ? ", " : "") + r.args[i];
            out.push_back(s + ")");
        }
        return out;
    }
    // Compares the whole message, at whatever level it was logged.
    bool Logged(const LogCapture& log, const std::string& text) {
        for (auto& m : log.messages)
            if (m.condition == text) return true;
        return false;
    }
    engine::JavaCallRecorder m_calls;
};

TEST_F(WebViewCacheTest, TheH5MainGameViewLocksHalfASecondAfterStartAndUnlocksWhenDestroyed) {
    LogCapture log;
    WebView* view = NewView("H5MainGame");
    const std::string id = view->CacheID();
    EXPECT_FALSE(id.empty());
    // The two runs bracket the half-second delay: at 0.4 s the cache exists but is unlocked and no
    // Java call has been made, at 0.6 s the lock is taken.
    E().RunSeconds(0.4);
    ASSERT_TRUE(view->cache);
    EXPECT_TRUE(view->cache->lockCacheID.empty());
    EXPECT_TRUE(KvCalls().empty());
    E().RunSeconds(0.2);
    EXPECT_EQ(view->cache->lockCacheID, id);
    const std::string json = R"({"type":"","infoName":"info.txt","fileNum":8000,"careExtFormat":"png;"})";
    // The order counts: parameters go in before the lock, and enabling comes last because it needs
    // the lock. SetLogMethod is sent only while EnableLog is on, as the three-call count in
    // LocksOnceUntilUnlocked shows.
    EXPECT_EQ(KvCalls(), (std::vector<std::string>{"SetLogMethod(\"GuiCamera\", \"AndLog\")", "SetCacheParams(\"" + json + "\")",
                                                   "LockCache(\"" + id + "\")", "EnableCache(\"" + id + "\")"}));
    EXPECT_TRUE(Logged(log, "------Cache paramStr:" + json));
    EXPECT_EQ(DesktopKvWrap::State().holder, id);
    EXPECT_TRUE(DesktopKvWrap::State().bEnabled);
    // The native listener object names the view.
    EXPECT_NE(engine::Engine::Current().GetScene().Find(id), nullptr);

    // This second shared pointer keeps the cache alive after its view is destroyed, so that its
    // lock ID can still be read.
    auto cache = view->cache;
    engine::DestroyImmediate(&view->GetSceneObject());
    // Destroying the view is enough to unlock; nothing here calls UnLockCache.
    EXPECT_EQ(KvCalls(), (std::vector<std::string>{"UnlockCache(\"" + id + "\")"}));
    EXPECT_TRUE(cache->lockCacheID.empty());
    EXPECT_TRUE(DesktopKvWrap::State().holder.empty());
    E().RunFrames(1);
    EXPECT_EQ(engine::Engine::Current().GetScene().Find(id), nullptr);
}

TEST_F(WebViewCacheTest, OnlyTheNamedActiveViewMayLock) {
    LogCapture log;
    WebView* lobby = NewView("Lobby");
    // Runs past the half-second delay, so the missing lock is a refusal and not a matter of time.
    E().RunSeconds(0.6);
    ASSERT_TRUE(lobby->cache);
    EXPECT_TRUE(lobby->cache->lockCacheID.empty());
    EXPECT_TRUE(Logged(log, "LockCacke view 非指定gameobject H5MainGame != Lobby"));
    EXPECT_TRUE(KvCalls().empty());

    WebViewCache cache;
    EXPECT_FALSE(cache.isCanLock(nullptr));
    EXPECT_TRUE(Logged(log, "LockCacke view cant be null"));
    // An empty name switches off the name check, so the refusals that follow can only come from
    // the view being inactive.
    cache.webViewSpecObject = "";
    // The disabled component and the inactive object are tried one at a time, each restored before
    // the next, so either alone must be enough to refuse.
    lobby->SetEnabled(false);
    EXPECT_FALSE(cache.isCanLock(lobby));
    lobby->SetEnabled(true);
    lobby->GetSceneObject().SetActive(false);
    EXPECT_FALSE(cache.isCanLock(lobby));
    EXPECT_TRUE(Logged(log, "LockCacke view 非激活状态, 开启缓存无效"));
    lobby->GetSceneObject().SetActive(true);
    // An empty name lets any active view lock.
    cache.LockCache(lobby);
    EXPECT_EQ(cache.lockCacheID, lobby->CacheID());
}

TEST_F(WebViewCacheTest, LocksOnceUntilUnlocked) {
    // With AutoCache off the view makes no cache of its own, and the recorded calls come from the
    // cache below alone.
    WebView::AutoCache = false;
    WebViewCache::EnableLog = false;
    WebView* view = NewView("H5MainGame");
    WebViewCache cache;
    cache.LockCache(view);
    cache.LockCache(view);
    // Two full locks would give six calls. Reading the count also empties the recorder, so the
    // next comparison sees only the unlock.
    EXPECT_EQ(KvCalls().size(), 3u);  // parameters, lock, enable: once
    cache.UnLockCache();
    cache.UnLockCache();
    EXPECT_EQ(KvCalls(), (std::vector<std::string>{"UnlockCache(\"" + view->CacheID() + "\")"}));
    cache.LockCache(view);
    EXPECT_EQ(cache.lockCacheID, view->CacheID());
    EXPECT_EQ(KvCalls().size(), 3u);
}

// A lock that fails leaves the cache unlocked, so that it can lock later.
TEST_F(WebViewCacheTest, FailedLockLeavesTheCacheFreeToLockAgain) {
    WebView::AutoCache = false;
    LogCapture log;
    WebView* view = NewView("H5MainGame");
    WebViewCache cache;
    cache.fileNum = 0;  // the native side refuses the parameters
    cache.LockCache(view);
    EXPECT_TRUE(cache.lockCacheID.empty());
    // The Java exception does not reach the caller of LockCache; it ends up as one logged error.
    EXPECT_EQ(log.Count(engine::LogLevel::eError), 1);
    EXPECT_NE(log.messages.back().condition.find("LockCache err: java.lang.IllegalArgumentException"), std::string::npos);
    cache.fileNum = 8000;
    cache.LockCache(view);
    EXPECT_EQ(cache.lockCacheID, view->CacheID());
    // Frees the native lock, which the other view needs next.
    cache.UnLockCache();

    // The native lock is held by another view: enabling fails, and the half-made lock is undone.
    WebView* other = NewView("Other");
    WebViewCache otherCache;
    otherCache.webViewSpecObject = "";
    otherCache.LockCache(other);
    ASSERT_EQ(DesktopKvWrap::State().holder, other->CacheID());
    // The result is thrown away on purpose: this clears the recorder so that only the failing
    // attempt is looked at below.
    KvCalls();
    cache.LockCache(view);
    EXPECT_TRUE(cache.lockCacheID.empty());
    const auto calls = KvCalls();
    ASSERT_FALSE(calls.empty());
    // The undo names the failing view's own ID, which is why the holder stays the other view.
    EXPECT_EQ(calls.back(), "UnlockCache(\"" + view->CacheID() + "\")");
    EXPECT_EQ(DesktopKvWrap::State().holder, other->CacheID());  // the other's lock stands
    otherCache.UnLockCache();
    cache.LockCache(view);
    EXPECT_EQ(cache.lockCacheID, view->CacheID());
}

TEST_F(WebViewCacheTest, UnlockFailureIsLoggedAndTheCacheIsFreeAnyway) {
    WebView::AutoCache = false;
    WebView* view = NewView("H5MainGame");
    WebViewCache cache;
    cache.LockCache(view);
    // The cache is locked at this point, so the unlock has a real call to make and finds no class
    // for it.
    engine::JavaBridge::UndefineClass(WebViewCache::JAVA_CLASS);  // the Java side has gone
    // Captured only from here on, so the unlock error is the one error counted and stands first in
    // the list.
    LogCapture log;
    cache.UnLockCache();
    EXPECT_TRUE(cache.lockCacheID.empty());
    ASSERT_EQ(log.Count(engine::LogLevel::eError), 1);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(log.messages[0].condition.rfind("UnlockCache err: ", 0), 0u);
}

TEST_F(WebViewCacheTest, CacheHooksAtStart) {
    LogCapture log;
    // The name is the one that would lock, so the view stays without a cache for another reason
    // than its name.
    WebView* ignored = engine::SceneObject::Create("H5MainGame")->AddComponent<WebView>();
    ignored->ignoreCache = true;
    WebView* given = NewView("Given");
    auto mine = std::make_shared<WebViewCache>();
    EXPECT_EQ(given->AddCache(mine), mine);
    // A null argument on a view that already has a cache returns that cache and does not clear it.
    EXPECT_EQ(given->AddCache(nullptr), mine);  // the one it has
    EXPECT_TRUE(Logged(log, "已经存在cache"));
    // No frame has run since the views were created, so the switch is off before any of them gets
    // to its delayed lock. The cache handed over by hand stays in place regardless.
    WebView::AutoCache = false;
    WebView* plain = NewView("Plain");
    E().RunSeconds(0.6);
    EXPECT_FALSE(ignored->cache);
    EXPECT_FALSE(plain->cache);
    EXPECT_EQ(given->cache, mine);
    EXPECT_TRUE(KvCalls().empty());  // "Given" is not the named object
}

}  // namespace
}  // namespace kestrel::test
