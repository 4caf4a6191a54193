#pragma once
#include <string>
#include <string_view>

namespace engine {
class SceneObject;
}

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

    // --- Switching between the hall and a game (main thread) ---
    // appType arguments are FaceType numbers (0 hall, 1 game); other numbers do nothing.
    //
    // Starts the game facade beside the hall under gameName ("" keeps its current name). A
    // name that could leave the data root or change the game's URL is refused with an error log.
    static void StartGame(const std::string& gameName);
    // Clears the game facade: its root object, managers and script machine go.
    static void QuitGame();
    // Clears the hall facade, empties the event bus and rebuilds the boot object "GameManager"
    // with a new AppStart, which boots the hall again. A running game is left as it is.
    static void Restart();
    // The hall's switch screen (its game manager's ShowSwitchUI), when the hall has one.
    static void ShowSwitchUI();
    // Replaces the UpdateResWorker on the hall's game-manager object with a new one updating
    // gameName, which reports on UpdateRes (26). A refused name sends nothing.
    static void UpdateRes(const std::string& gameName);
    // Removes the hall's UpdateResWorker, if any; it sends nothing more.
    static void CancelUpdateRes();
    // Ties go to the facade of appType (an AppFacadeWrapper on go, attached when missing).
    static void SetFacade(engine::SceneObject* go, int appType);

    // Lower-case hexadecimal digits of bytes, two per byte.
    static std::string ToHex(const unsigned char* bytes, size_t size);
};

}  // namespace kestrel
