#pragma once
#include <map>
#include <string>
#include <vector>

namespace kestrel {

// The phone's Java side on a desktop host, which has no Java runtime: stand-ins of the Android
// classes the SDK bridge and AndroidShareData call (and of the app's own "AndroidPackage.
// Host2Android"), defined in the engine's JavaBridge with the members and JNI signatures a
// phone has. Their effects are the desktop's (DesktopDevice): the device id, the clipboard
// file, toasts, the installed-app list, the shared store, a media folder for shared pictures.
// Nothing on a desktop can install a package or open a share sheet: starting an activity
// raises android.content.ActivityNotFoundException, as on a phone without a matching activity.
class DesktopJava {
public:
    struct Options {
        int sdkInt = 30;                              // android.os.Build$VERSION.SDK_INT
        std::string packageName = "org.kestrel.shell";  // getPackageName()
        bool bRefuseImei = false;  // getImei raises SecurityException (a phone that refuses)
        // Started activities are recorded (StartedIntents) instead of refused (tests).
        bool bAcceptActivities = false;
    };
    static void Install(const Options& options);
    static void Install() { Install(Options{}); }
    // Installs the stand-ins unless the host has a Java side (the engine's player class).
    static void EnsureInstalled();

    // The launch extras of a mobile profile on the desktop (kestrel --extra key=value): what the
    // stand-in of the application's bridge answers for the launch URI's query parameters and the
    // launch intent's string extras (MiscCTool.GetStartParameter / GetStringExtra). None by
    // default, as on a desktop start. Kept across Install.
    static void SetLaunchExtras(std::map<std::string, std::string> extras);

    // The intents started while bAcceptActivities is set, as text, and forgets them.
    static std::vector<std::string> TakeStartedIntents();
    // Pictures currently held by the desktop media store (their content URIs).
    static std::vector<std::string> MediaStoreUris();
};

}  // namespace kestrel
