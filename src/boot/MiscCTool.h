#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

private:
    static inline std::shared_ptr<const nlohmann::json> _packResCfg;
    static inline std::unique_ptr<std::map<std::string, std::string>> mLuanchInfoKeys;
};

}  // namespace kestrel
