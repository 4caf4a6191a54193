#pragma once
#include <optional>
#include <string>

#include "boot/JavaNames.h"
#include "engine/JavaBridge.h"

namespace kestrel {

// Enciphered key/value text kept by the app's own Java class "AndroidPackage.Host2Android" (so
// the hall and the games, separate apps, can share it), and the installed-app query. Keys and
// values travel enciphered with Cryptography. Failures never reach the scripts: GetString gives
// nothing, the others ignore them.
class AndroidShareData {
public:
    static constexpr const char* HOST_CLASS = java::HOST2ANDROID;

    AndroidShareData(std::string packName, std::string fileName);

    // Nothing when the key was never saved, or its value does not decipher.
    std::optional<std::string> GetString(const std::string& key);
    void SetString(const std::string& key, const std::string& value);
    void StartActivity(const std::string& url);
    // Whether the package has a launcher entry, or else whether the package manager knows it.
    static bool IsInstallApp(const std::string& packageAndroidName);

    std::string PackName;
    std::string FileName;

private:
    engine::JavaObject androidJavaObject;
};

}  // namespace kestrel
