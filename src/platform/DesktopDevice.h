#pragma once
#include <functional>
#include <optional>
#include <string>

namespace kestrel {

// What a desktop machine really offers in place of the phone's services; used by the desktop
// SDK bridge (DesktopSdkMb) and by the desktop stand-ins of the Android classes (DesktopJava).
// Files live in the engine's persistent data folder. Main thread.
//
//   device id       15 digits derived from the machine id (/etc/machine-id), stable per machine
//   clipboard       the file "clipboard.txt" in the data folder (the host is headless: there is
//                   no window system whose clipboard it could use)
//   toasts          an information log line "Toast: <text>" and the host's notice sink
//   installed apps  the list "installed_apps.txt" in the data folder: one package name per line,
//                   "<name> nolauncher" for a package without a launcher entry; "#" comments
//   shared store    "AndroidShareData/<store package>/<store file>.json" in the data folder, a
//                   JSON object of the (enciphered) keys and values AndroidShareData writes
class DesktopDevice {
public:
    static std::string DeviceId();

    static void SetClipboard(const std::string& text);
    static std::string GetClipboard();

    static void Toast(const std::string& text);
    // Where the host shows notices (the kestrel host prints them on stdout); none by default.
    static void SetNoticeSink(std::function<void(const std::string&)> sink);

    enum class App { eNotInstalled, eNoLauncher, eLauncher };
    static App InstalledApp(const std::string& packageName);

    // ShellError when a store name is empty, ".", "..", or holds "/", "\" or NUL, or the store
    // cannot be written.
    static std::optional<std::string> Load(const std::string& pack, const std::string& file, const std::string& key);
    static void Save(const std::string& pack, const std::string& file, const std::string& key, const std::string& value);

    static std::string DataFolder();
};

}  // namespace kestrel
