#pragma once
#include <optional>
#include <string>

namespace kestrel {

// The process-wide configuration record of the shell. The boot component fills it from the
// built-in configuration, the route configuration and the launchers adjust it, and the scripts
// read every field (and write the ones that are not fixed). Main thread only.
//
// Fields that may be "null" are optionals: an empty optional is null, an engaged one holds a
// text (possibly empty).
struct AppConst {
    static inline int Version = 32;              // built-in "ver"
    static inline std::string CfgVersion = "";   // route configuration "ver"
    static inline bool ForceLog = false;         // route configuration "log"
    static inline bool LOADLOCALRES = false;     // local-resource mode (scripts)
    static inline bool UpdateMode = false;       // the boot component sets true
    static inline bool LuaBundleMode = false;    // the boot component sets true
    static inline bool UpdateGameResAtExt = true;  // "UpdateResExternal" > 0
    static inline bool bDefaultGameLoad = false;   // "UpdateResExternal" = 0
    static inline bool bEnableOffnet = false;      // "offnet" > 0
    static inline bool bAbAsyncLoad = false;       // the boot component sets true
    static inline std::string WebUrl = "127.0.0.1";
    static inline std::optional<std::string> WebUrl_key;       // server address from the key file
    static inline std::optional<std::string> ExternalPingUrl;  // built-in "ExternalPingUrl"
    static inline std::optional<std::string> LuaCPath;         // built-in "luaCPath": package.cpath of every VM
    static inline float PingWaitTime = 2.0f;                   // seconds
    static inline bool extLuaSec = false;
    static inline std::string UserId = "";
    static inline int SocketPort = 0;
    static inline std::string SocketAddress = "";
    static inline const std::string GameWorkName = "SmallGame";
    static inline const std::string PlatWorkName = "Platform";
    static inline std::string PlatGameName = "MyPlat";
    static inline std::optional<std::string> PlatGameNameSt;  // appended to PlatGameName (test launcher)
    static inline int MinNetSpeed = 3;
    static inline int LoadType = 1;  // transfer path of the download thread ("downloadType")
    static inline const std::string GameExNm = ".abpack";
    static inline const std::string PlatExNm = "_plat.abpack";

    static constexpr bool DebugMode = false;
    static constexpr bool ExampleMode = true;
    static constexpr bool LuaByteMode = false;
    static constexpr int TimerInterval = 1;
    static constexpr int GameFrameRate = 30;
    static constexpr const char* FrameDir = "Kestrel";
    static constexpr const char* AssetDir = "StreamingAssets";
    static constexpr const char* AssetsIds = "AssetsId.txt";
    static constexpr const char* AbAssetsIds = "AbAssetsId.txt";
    static constexpr const char* PureResDir = "PureRes";

    // The shell's code version.
    static int CodeVer() { return 60; }
    // The build-target description the boot's version check reads. It follows the platform
    // profile the engine runs under: "Android;" (android), "Iphone;" (ios), "Editor;Android;"
    // (editor: the editor running the Android target), "Desktop;" (desktop). Only the android
    // profile passes the check; on the others the check logs its error and the boot goes on.
    static std::string VerDesc();
    // Editor only: the application data directory + "/Kestrel". Elsewhere: ShellError.
    static std::string FrameworkRoot();

    // Every field back to its default (a fresh process; tests).
    static void ResetToDefaults();
};

}  // namespace kestrel
