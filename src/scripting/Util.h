#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// The scripts' static utility library. Every operation here keeps no state and may be called
// from any thread.
class Util {
public:
    // MD5 of the text's bytes (UTF-8) as 32 lower-case hexadecimal digits.
    static std::string md5(std::string_view source);
    // MD5 of a file's bytes, the form the file lists store. The file is opened for reading and
    // writing; any failure throws ShellError "md5file() fail, error:" followed by the cause.
    static std::string md5file(const std::string& file);
    // Milliseconds since 1970-01-01 00:00 UTC, with fractions.
    static double GetTime();
    // True unless the platform reports the network as not reachable.
    static bool NetAvailable();
    // True when the platform reports reachability through a local area network (Wi-Fi).
    static bool IsWifi();

    // The text stored under key in the persistent preferences, or defualtVal when none is.
    static std::string GetPrefs(const std::string& key, const std::string& defualtVal);
    // Stores val under key in the persistent preferences.
    static void SetPrefs(const std::string& key, const std::string& val);
    // Quits the application (exit code 0) at the end of the frame.
    static void QuitApp();

    // Lower-case hexadecimal digits of bytes, two per byte.
    static std::string ToHex(const unsigned char* bytes, size_t size);
};

}  // namespace kestrel
