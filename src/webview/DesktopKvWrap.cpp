/*
 * Implements a Java class's static methods in C++ for the desktop, as a lock on the web cache with
 * one holder at a time. EnsureInstalled registers the methods, which share one mutex-guarded
 * snapshot. A page's id takes the lock with LockCache, EnableCache then turns on that page's HTTP
 * cache, and UnlockCache turns it off and frees the lock. Logging and page calls happen after the
 * mutex is released.
 */
#include "webview/DesktopKvWrap.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/JavaBridge.h"
#include "engine/Log.h"
#include "webview/WebView.h"
#include "webview/WebViewCache.h"

namespace kestrel {

using engine::JavaBridge;

namespace {

using engine::JavaArgs;
using engine::JavaError;
using engine::JavaValue;

struct KvState {
    std::mutex mutex;
    DesktopKvWrap::Snapshot s;
};
KvState& Kv() {
    static KvState k;
    return k;
}

// A missing argument and a null one are treated alike: both raise the Java exception, so callers
// always get a string.
std::string Arg(const JavaArgs& a, size_t i) {
    if (i >= a.size() || a[i].IsNull()) throw JavaError("java.lang.IllegalArgumentException: argument " + std::to_string(i) + " is null");
    return a[i].AsString();
}

// What the stand-in says, where SetLogMethod sent it (the receiver writes it to the log).
void KvLog(const std::string& text) {
    // Takes the mutex itself, so it must be called without it: std::mutex is not recursive. Until
    // SetLogMethod has given a method name, the text is dropped.
    bool bSend;
    {
        std::lock_guard<std::mutex> lock(Kv().mutex);
        bSend = !Kv().s.logMethod.empty();
    }
    if (bSend) engine::Log::Info("KvWrap: " + text);
}

// Does nothing when no open view has this id.
void SetPageCache(const std::string& id, bool bOn) {
    if (WebView* view = WebView::FindByCacheID(id)) view->SetHttpCache(bOn);
}

}  // namespace

void DesktopKvWrap::EnsureInstalled() {
    // A class that is already defined is kept, which also makes repeated calls harmless.
    if (JavaBridge::HasClass(WebViewCache::JAVA_CLASS)) return;
    JavaBridge::ClassDef def;
    def.staticMethods["SetLogMethod(Ljava/lang/String;Ljava/lang/String;)V"] = [](const JavaArgs& a) -> JavaValue {
        std::lock_guard<std::mutex> lock(Kv().mutex);
        Kv().s.logObject = Arg(a, 0);
        Kv().s.logMethod = Arg(a, 1);
        return {};
    };
    def.staticMethods["SetCacheParams(Ljava/lang/String;)V"] = [](const JavaArgs& a) -> JavaValue {
        const std::string text = Arg(a, 0);
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) throw JavaError("org.json.JSONException: not a JSON object: " + text);
        // {"fileNum": 3} passes, while 0, 2.5 and "3" are refused; the earlier parameters stay in
        // place then.
        if (!j.contains("fileNum") || !j["fileNum"].is_number_integer() || j["fileNum"].get<long long>() <= 0)
            throw JavaError("java.lang.IllegalArgumentException: fileNum must be a positive number");
        {
            std::lock_guard<std::mutex> lock(Kv().mutex);
            Kv().s.params = text;
        }
        KvLog("cache parameters " + text);
        return {};
    };
    def.staticMethods["LockCache(Ljava/lang/String;)Ljava/lang/String;"] = [](const JavaArgs& a) -> JavaValue {
        const std::string id = Arg(a, 0);
        if (id.empty()) throw JavaError("java.lang.IllegalArgumentException: no cache id");
        std::string holder;
        {
            std::lock_guard<std::mutex> lock(Kv().mutex);
            // The first id to ask becomes the holder, and asking again returns "ok" once more.
            // While "a" holds the lock, "b" gets "locked:a".
            if (Kv().s.holder.empty()) Kv().s.holder = id;
            holder = Kv().s.holder;
        }
        if (holder != id) return JavaValue("locked:" + holder);
        KvLog("cache locked by " + id);
        return JavaValue("ok");
    };
    def.staticMethods["EnableCache(Ljava/lang/String;)V"] = [](const JavaArgs& a) -> JavaValue {
        const std::string id = Arg(a, 0);
        {
            std::lock_guard<std::mutex> lock(Kv().mutex);
            // Throwing inside the block still releases the mutex, and neither the state nor the
            // page has been changed by then.
            if (Kv().s.holder != id)
                throw JavaError("java.lang.IllegalStateException: the cache is not locked by " + id +
                                (Kv().s.holder.empty() ? std::string() : " (it is locked by " + Kv().s.holder + ")"));
            Kv().s.bEnabled = true;
        }
        SetPageCache(id, true);
        KvLog("cache on for " + id);
        return {};
    };
    def.staticMethods["UnlockCache(Ljava/lang/String;)V"] = [](const JavaArgs& a) -> JavaValue {
        const std::string id = Arg(a, 0);
        bool bReleased = false;
        {
            std::lock_guard<std::mutex> lock(Kv().mutex);
            // An unlock from an id that is not the holder is ignored without an error, so it
            // cannot take the lock from another page.
            if (Kv().s.holder == id) {
                Kv().s.holder.clear();
                Kv().s.bEnabled = false;
                bReleased = true;
            }
        }
        if (!bReleased) return {};
        SetPageCache(id, false);
        KvLog("cache unlocked by " + id);
        return {};
    };
    JavaBridge::DefineClass(WebViewCache::JAVA_CLASS, std::move(def));
}

DesktopKvWrap::Snapshot DesktopKvWrap::State() {
    // Returns a copy, so the caller reads it without the lock.
    std::lock_guard<std::mutex> lock(Kv().mutex);
    return Kv().s;
}

void DesktopKvWrap::Reset() {
    std::lock_guard<std::mutex> lock(Kv().mutex);
    // Only the stored state is cleared; the Java class stays defined.
    Kv().s = Snapshot{};
}

}  // namespace kestrel
