/*
 * Static access to the current engine's settings and host-facing state. Each call looks up
 * Engine::Current() anew and holds nothing itself, so switching the current engine switches all
 * these answers. Paths, platform and arguments are read from the configuration, the frame rate
 * belongs to the clock, and the rest lives in ApplicationState. Most setters just store a value
 * for others to read; OpenURL and Vibrate also call a host hook when one is set.
 */
#include "engine/Application.h"

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

namespace {
ApplicationState& App() { return Engine::Current().GetAppState(); }
const EngineConfig& Cfg() { return Engine::Current().GetConfig(); }
}  // namespace

const char* PlatformName(Platform p) {
    switch (p) {
        case Platform::eAndroid: return "android";
        case Platform::eIOS: return "ios";
        case Platform::eDesktop: return "desktop";
        case Platform::eEditor: return "editor";
    }
    // Reached only by a value outside the enumerators, such as one cast from a number. The switch
    // has no default, which lets compilers warn when a new platform lacks a case.
    return "android";
}

bool ParsePlatform(const std::string& name, Platform& out) {
    // Compares against PlatformName so the spellings live in one place. The match is
    // case-sensitive, and out is left untouched on failure. A new platform has to join this list
    // too, or its name will not parse.
    for (Platform p : {Platform::eAndroid, Platform::eIOS, Platform::eDesktop, Platform::eEditor}) {
        if (name == PlatformName(p)) {
            out = p;
            return true;
        }
    }
    return false;
}

Platform Application::GetPlatform() { return Cfg().platform; }
bool Application::IsMobilePlatform() { return GetPlatform() == Platform::eAndroid || GetPlatform() == Platform::eIOS; }
bool Application::IsEditor() { return GetPlatform() == Platform::eEditor; }
// Returns a reference into the engine's configuration, so copy the string if it must outlive that
// engine.
const std::string& Application::GetPersistentDataPath() { return Cfg().persistentDataPath; }
const std::string& Application::GetDataPath() { return Cfg().packagePath; }
std::string Application::GetStreamingAssetsPath() {
    switch (GetPlatform()) {
        case Platform::eAndroid: return "jar:file://" + GetDataPath() + "!/assets";
        case Platform::eIOS: return GetDataPath() + "/Raw";
        default: return GetDataPath() + "/StreamingAssets";
    }
}
const std::vector<std::string>& Application::GetCommandLineArgs() { return Cfg().commandLineArgs; }

void Application::Quit(int exitCode) { Quit(exitCode, std::string()); }
void Application::Quit(int exitCode, std::string reason) {
    // Later requests change neither code nor reason: after Quit(3, "disk full"), a Quit(0) leaves
    // both as they were.
    if (App().bQuitRequested) return;
    App().bQuitRequested = true;
    App().quitCode = exitCode;
    App().quitReason = std::move(reason);
}
const std::string& Application::GetQuitReason() { return App().quitReason; }
void Application::OpenURL(const std::string& url) {
    // Recorded before the hook runs, so the hook already finds the address in the list.
    App().openedUrls.push_back(url);
    if (App().openUrlHook) App().openUrlHook(url);
    else Log::Warning("Application.OpenURL: this host has no browser; not opened: " + url);
}
bool Application::IsQuitRequested() { return App().bQuitRequested; }
int Application::GetQuitCode() { return App().quitCode; }
int Application::GetTargetFrameRate() { return Engine::Current().GetClock().GetTargetFrameRate(); }
void Application::SetTargetFrameRate(int fps) { Engine::Current().GetClock().SetTargetFrameRate(fps); }
bool Application::RunInBackground() { return App().bRunInBackground; }
void Application::SetRunInBackground(bool b) { App().bRunInBackground = b; }
int Application::GetBackgroundLoadingPriority() { return App().backgroundLoadingPriority; }
void Application::SetBackgroundLoadingPriority(int level) { App().backgroundLoadingPriority = level; }

int Screen::GetWidth() { return App().screenWidth; }
int Screen::GetHeight() { return App().screenHeight; }
bool Screen::IsFullScreen() { return App().bFullScreen; }
void Screen::SetResolution(int w, int h, bool bFull) {
    App().screenWidth = w;
    App().screenHeight = h;
    App().bFullScreen = bFull;
}
int Screen::GetSleepTimeout() { return App().sleepTimeout; }
void Screen::SetSleepTimeout(int v) { App().sleepTimeout = v; }
ScreenOrientation Screen::GetOrientation() { return App().orientation; }
void Screen::SetOrientation(ScreenOrientation o) { App().orientation = o; }
// The enumerator's number is the array index, from 0 for eAutoRotation to 4 for eLandscapeRight,
// so reordering the enum would move the flags.
bool Screen::GetAutorotate(ScreenOrientation o) { return App().autorotate[static_cast<int>(o)]; }
void Screen::SetAutorotate(ScreenOrientation o, bool b) { App().autorotate[static_cast<int>(o)] = b; }

bool Cursor::IsVisible() { return App().bCursorVisible; }
void Cursor::SetVisible(bool b) { App().bCursorVisible = b; }
CursorLockMode Cursor::GetLockState() { return App().cursorLock; }
void Cursor::SetLockState(CursorLockMode m) { App().cursorLock = m; }
void Cursor::SetCursor(std::shared_ptr<Texture2D> texture, float hotX, float hotY, bool bSoftware) {
    // The state shares ownership, so the texture lives at least as long as it is the cursor image.
    App().cursorTexture = std::move(texture);
    App().cursorHotX = hotX;
    App().cursorHotY = hotY;
    App().bSoftwareCursor = bSoftware;
}
std::shared_ptr<Texture2D> Cursor::GetCursorTexture() { return App().cursorTexture; }
float Cursor::GetHotSpotX() { return App().cursorHotX; }
float Cursor::GetHotSpotY() { return App().cursorHotY; }
bool Cursor::IsSoftwareCursor() { return App().bSoftwareCursor; }

void Handheld::Vibrate() {
    // Counted whether or not a hook is set, so requests can be observed on a host that cannot
    // vibrate.
    ++App().vibrateCount;
    if (App().vibrateHook) App().vibrateHook();
}
// An empty function removes the hook; Vibrate then only counts.
void Handheld::SetVibrateHook(std::function<void()> hook) { App().vibrateHook = std::move(hook); }
int Handheld::GetVibrateCount() { return App().vibrateCount; }

}  // namespace engine
