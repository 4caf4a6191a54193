#pragma once
#include <string>

namespace kestrel {

// The desktop's stand-in of "com.plexmo.webshell.KvWrap" (a phone host defines the real one):
// it keeps the cache's parameters, its one holder and whether the holder's cache is on, and
// turns the browser's HTTP cache on for the holder's page only (every other page loads
// without one). Installed when the class is not defined yet.
class DesktopKvWrap {
public:
    static void EnsureInstalled();
    struct Snapshot {
        std::string logObject, logMethod;  // from SetLogMethod
        std::string params;                // the last SetCacheParams text
        std::string holder;                // the id holding the lock; empty when none
        bool bEnabled = false;             // EnableCache ran for the holder
    };
    static Snapshot State();
    static void Reset();
};

}  // namespace kestrel
