#pragma once
#include <string>

namespace kestrel {

class WebView;

// The parameters the native cache is set up with, sent as a JSON object with exactly these
// members in this order.
struct JsonParam {
    std::string type;
    std::string infoName;
    int fileNum = 0;
    std::string careExtFormat;
    std::string ToJson() const;
};

// Switches the native resource cache on for one web view, through static methods of the Java
// class "com.plexmo.webshell.KvWrap". Only a view on the scene object named webViewSpecObject
// ("H5MainGame"; empty: any) may lock it, once, until it is unlocked.
//
// A lock that fails part-way releases what it took and leaves the cache unlocked, so it can
// lock again (lockCacheID is empty again, and the native side was told to unlock when its lock
// had been taken).
class WebViewCache {
public:
    static constexpr const char* JAVA_CLASS = "com.plexmo.webshell.KvWrap";
    static inline bool EnableLog = true;  // the native side sends its log lines to "GuiCamera".AndLog

    std::string type;
    int fileNum = 8000;
    std::string infoName = "info.txt";
    std::string verFormat = "png;";
    std::string webViewSpecObject = "H5MainGame";
    std::string lockCacheID;  // empty: not locked

    // Whether the view may lock (logs why not).
    bool isCanLock(WebView* view) const;
    void LockCache(WebView* view);
    void UnLockCache();

    JsonParam MakeParam() const { return JsonParam{type, infoName, fileNum, verFormat}; }
};

}  // namespace kestrel
