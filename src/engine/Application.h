#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Texture2D;

// The host platform profile the shell runs under; it decides paths and platform rules.
enum class Platform { eAndroid, eIOS, eDesktop, eEditor };

const char* PlatformName(Platform p);              // "android", "ios", "desktop", "editor"
bool ParsePlatform(const std::string& name, Platform& out);

enum class ScreenOrientation { eAutoRotation, ePortrait, ePortraitUpsideDown, eLandscapeLeft, eLandscapeRight };
enum class CursorLockMode { eNone, eLocked, eConfined };

// Application services of the running engine: profile, directories, quit request, screen,
// cursor, vibration. All calls act on the current engine (Engine::Current()).
class Application {
public:
    static Platform GetPlatform();
    static bool IsMobilePlatform();  // android or ios
    static bool IsEditor();

    // Writable per-user data directory (no trailing "/").
    static const std::string& GetPersistentDataPath();
    // The installed application's data directory: the package path (no trailing "/").
    static const std::string& GetDataPath();
    // The packaged files folder as the profile sees it (no trailing "/"): on android
    // "jar:file://" + data path + "!/assets" (inside the archive), on ios data path + "/Raw",
    // otherwise data path + "/StreamingAssets".
    static std::string GetStreamingAssetsPath();
    static const std::vector<std::string>& GetCommandLineArgs();

    // Ends the frame loop after the current frame with this exit code. The first request wins.
    static void Quit(int exitCode = 0);
    // Quit for a reason the host reports at the end of the run: one line of English saying why
    // the application cannot go on.
    static void Quit(int exitCode, std::string reason);
    static bool IsQuitRequested();
    static int GetQuitCode();
    static const std::string& GetQuitReason();  // "" for a plain quit

    // Opens an address in the platform's browser: through ApplicationState::openUrlHook when
    // the host has one, else the headless engine logs a warning that it was not opened.
    // Either way the address is kept in ApplicationState::openedUrls.
    static void OpenURL(const std::string& url);

    static int GetTargetFrameRate();
    static void SetTargetFrameRate(int fps);
    static bool RunInBackground();
    static void SetRunInBackground(bool b);
    // Priority of background (asynchronous) loading, as the host's thread-priority code.
    static int GetBackgroundLoadingPriority();
    static void SetBackgroundLoadingPriority(int level);
};

class Screen {
public:
    static int GetWidth();
    static int GetHeight();
    static bool IsFullScreen();
    static void SetResolution(int width, int height, bool bFullScreen);
    static int GetSleepTimeout();  // -1 never sleep, -2 system setting
    static void SetSleepTimeout(int value);
    static ScreenOrientation GetOrientation();
    static void SetOrientation(ScreenOrientation o);
    static bool GetAutorotate(ScreenOrientation o);
    static void SetAutorotate(ScreenOrientation o, bool bAllowed);
};

class Cursor {
public:
    static bool IsVisible();
    static void SetVisible(bool b);
    static CursorLockMode GetLockState();
    static void SetLockState(CursorLockMode m);
    // The cursor image (null: the default cursor) with its hot spot; bSoftware forces a
    // cursor drawn by the engine instead of the system's.
    static void SetCursor(std::shared_ptr<Texture2D> texture, float hotX, float hotY, bool bSoftware);
    static std::shared_ptr<Texture2D> GetCursorTexture();
    static float GetHotSpotX();
    static float GetHotSpotY();
    static bool IsSoftwareCursor();
};

// Vibration is a hook: the desktop host records the request (there is nothing to shake).
class Handheld {
public:
    static void Vibrate();
    static void SetVibrateHook(std::function<void()> hook);
    static int GetVibrateCount();
};

}  // namespace engine
