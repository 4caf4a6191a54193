#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "boot/JavaNames.h"

namespace engine {
class Asset;
class Texture2D;
}  // namespace engine

namespace kestrel {

// Static helpers of the boot sequence, the route configuration and the scripts. This file holds
// the members the boot sequence needs (the release flag, the package resource configuration,
// the server-address suffix, the boot network-check rule, the launch information); the rest of
// the class (launch parameters, socket hooks, quitting, cursor, orientation, byte and texture
// helpers) follows in this same file.
class MiscCTool {
public:
    // Release flag: true when the built-in configuration's "debug" is absent or <= 0. True also
    // before any configuration has been read.
    static inline bool bFormat = true;
    static bool IsFormat() { return bFormat; }

    // Stores cfg as the package resource configuration unless cfg is null or one is already
    // stored (the first configuration of the process stays). True when it was stored.
    static bool InitPackResInfo(const nlohmann::json& cfg);
    // The trimmed text form of the stored configuration's value of key; "" when there is no
    // configuration, no such key, or the value is null.
    static std::string GetPackResVal(const std::string& key);
    // Forgets the stored configuration (a fresh process; tests).
    static void ResetPackResInfo();

    // The platform folder of server addresses. The update servers keep one file tree per build
    // target and this shell is an Android build on every profile, so it is "Android/" throughout.
    static std::string GetWebUrlSuffix();

    // True when the trimmed, lower-cased name ends with "tc", "touch" or "jp".
    static bool IsDefualtCheckNetOnBoot(const std::string& platname);

    // Parses launch information "scheme://k=v&k2=v2" once per process into mLuanchInfoKeys.
    static void ParseLuachInfo(const std::optional<std::string>& launchInfo);
    static const std::map<std::string, std::string>* LaunchInfoKeys() { return mLuanchInfoKeys.get(); }

    // --- Server addresses and platform names ---

    // url + "?v=" + a 14-digit local time stamp: year, minute, day, hour (12-hour clock),
    // minute, second. It changes every second, so caches do not answer.
    static std::string AddVer(const std::string& url);
    // The trimmed, lower-cased name without a trailing "tc", "jp" or "touch" (the first that
    // matches, in this order).
    static std::string GetPlatWebDirName(const std::string& platname);

    // --- Launch parameters ---

    // The launch URI's query parameter (GetStartParameter) or the launch intent's string extra
    // (GetStringExtra) of that name, through the host's Java bridge class; "" when the host has
    // none. Off the phone, the desktop command line answers instead (getPCStartParameter).
    static std::string GetStartParameter(const std::string& param);
    static std::string GetStringExtra(const std::string& param);
    // The command-line argument NAME=VALUE (NAME of two or more characters) whose trimmed name
    // equals the trimmed key: the UTF-8 text of its Base64-decoded trimmed value; "" when none
    // matches. A value that is not Base64 throws ShellError.
    static std::string getPCStartParameter(const std::string& key);
    static constexpr const char* HOST_BRIDGE_CLASS = java::HOST2ANDROID;

    // --- Socket hooks (the socket clients call these, possibly on their worker threads) ---

    // The socket object as the script side sees it, and the socket's tag ("3rd", a number...).
    using SckCallback = std::function<void(const std::any& sck, const std::string& param)>;
    using SckModeCallback = std::function<int(const std::string& param)>;
    static void SetSckLuaCb(SckCallback initedCb, SckCallback connectedCb, SckModeCallback revMode);
    static void OnInitedSck(const std::any& sck, const std::string& param);
    static void OnConnectSck(const std::any& sck, const std::string& param);
    // The receive mode the scripts choose for a socket; 0 without a selector.
    static int GetSckRevMode(const std::string& param);

    // --- Quitting ---

    // Quits through a QuitExcutor on a new scene object "quit" (step = type).
    static void Quit(int type);
    // Ends the process at once with the exit code.
    static void CsQuit(int code);
    // Clears the platform facade.
    static void QuitPlat();
    // How CsQuit ends the process (tests replace it; the default flushes the log and exits).
    static void SetProcessExit(std::function<void(int)> exitFn);

    // --- Host helpers ---

    // Starts the activity androidName of the package appName with ACTION_VIEW (Android).
    static void CallComponent(const std::string& appName, const std::string& androidName);
    static void SetBackLoadingPriority(int level);
    // Cursor image (a 2D texture, otherwise the default cursor) and hot spot; t != 0 forces a
    // software cursor.
    static void SetCursor(const std::shared_ptr<engine::Asset>& tex1, float pointX, float pointY, int t);
    // status 1: lock mode val (0 free, 1 locked, 2 confined); status 0: visible when val > 0.
    static void SetCursorStatus(int status, int val);
    static int GetCursorVal(int status);
    // 1 portrait, 2 portrait upside down, 3 landscape left, 4 landscape right, 5 automatic.
    static void SetOrientation(int val);

    // --- Byte arrays and textures ---

    static std::vector<uint8_t> GenBytes(int size);
    // dst[offset + i] = src[i] for i < size; a range outside either array copies nothing (logged).
    static void CopyToBytes(std::vector<uint8_t>& dst, int offset, const std::vector<uint8_t>& src, int size);
    static std::shared_ptr<engine::Texture2D> CreateTexture(int width, int height, int format, bool mipmaps);
    // Sets every pixel from RGBA bytes and uploads; nothing without a texture or when the data
    // is not whole pixels (a pixel count other than the texture's is logged).
    static void Tex32Apply(const std::shared_ptr<engine::Texture2D>& tex, const std::vector<uint8_t>& data);

private:
    static inline std::shared_ptr<const nlohmann::json> _packResCfg;
    static inline std::unique_ptr<std::map<std::string, std::string>> mLuanchInfoKeys;
    static inline std::mutex s_sckMutex;  // the hooks are called from socket worker threads
    static inline SckCallback mInitSckCb;
    static inline SckCallback mConnectSckCb;
    static inline SckModeCallback mSelectRevMode;
    static inline std::function<void(int)> s_processExit;
};

}  // namespace kestrel
