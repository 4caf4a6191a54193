/*
 * Takes and releases the native cache lock for one view through static Java calls. LockCache
 * checks the view, sends the parameters as JSON, locks and then enables the cache; UnLockCache
 * reverses it. Both rely on lockCacheID, which is the lock's name and also the mark that it is
 * held. Exceptions from the Java calls are logged here and go no further.
 */
#include "webview/WebViewCache.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "engine/JavaBridge.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "webview/DesktopKvWrap.h"
#include "webview/WebView.h"

namespace kestrel {

using engine::JavaBridge;

namespace {
// JNI signature of a method that takes one String and returns nothing.
constexpr const char* STRING_ARG_VOID = "(Ljava/lang/String;)V";
}

std::string JsonParam::ToJson() const {
    // ordered_json keeps the members in insertion order, where plain json would sort them by name.
    nlohmann::ordered_json j;
    j["type"] = type;
    j["infoName"] = infoName;
    j["fileNum"] = fileNum;
    j["careExtFormat"] = careExtFormat;
    // Writes a single line; invalid UTF-8 is replaced instead of making dump throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Looks at the view only, not at lockCacheID, so true does not mean that LockCache will take a new
// lock.
bool WebViewCache::isCanLock(WebView* view) const {
    if (!view) {
        engine::Log::Warning("LockCacke view cant be null");
        return false;
    }
    const std::string& name = view->GetObjectName();
    if (!webViewSpecObject.empty() && name != webViewSpecObject) {
        engine::Log::Warning("LockCacke view 非指定gameobject " + webViewSpecObject + " != " + name);
        return false;
    }
    if (!view->IsActiveAndEnabled()) {
        engine::Log::Warning("LockCacke view 非激活状态, 开启缓存无效");
        return false;
    }
    return true;
}

void WebViewCache::LockCache(WebView* view) {
    if (!isCanLock(view) || !lockCacheID.empty()) return;
    DesktopKvWrap::EnsureInstalled();
    lockCacheID = view->CacheID();
    // Marks how far the calls got: a throw from SetCacheParams leaves nothing to unlock, while one
    // from EnableCache comes after the lock was taken.
    bool bLocked = false;
    try {
        if (EnableLog)
            JavaBridge::CallStatic(JAVA_CLASS, "SetLogMethod", "(Ljava/lang/String;Ljava/lang/String;)V", {"GuiCamera", "AndLog"});
        const std::string paramStr = MakeParam().ToJson();
        engine::Log::Info("------Cache paramStr:" + paramStr);
        JavaBridge::CallStatic(JAVA_CLASS, "SetCacheParams", STRING_ARG_VOID, {paramStr});
        JavaBridge::CallStatic(JAVA_CLASS, "LockCache", "(Ljava/lang/String;)Ljava/lang/String;", {lockCacheID});
        bLocked = true;
        JavaBridge::CallStatic(JAVA_CLASS, "EnableCache", STRING_ARG_VOID, {lockCacheID});
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("LockCache err: ") + e.what());
        // A half-made lock is undone, so that the cache can lock again.
        if (bLocked) {
            try {
                JavaBridge::CallStatic(JAVA_CLASS, "UnlockCache", STRING_ARG_VOID, {lockCacheID});
            } catch (const std::exception& e2) {
                engine::Log::Error(std::string("UnlockCache err: ") + e2.what());
            }
        }
        lockCacheID.clear();
    }
}

void WebViewCache::UnLockCache() {
    if (lockCacheID.empty()) return;
    try {
        JavaBridge::CallStatic(JAVA_CLASS, "UnlockCache", STRING_ARG_VOID, {lockCacheID});
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("UnlockCache err: ") + e.what());
    }
    // Cleared even when the Java call failed, so a later LockCache is not refused.
    lockCacheID.clear();
}

}  // namespace kestrel
