#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Application.h"
#include "engine/Clock.h"
#include "engine/FrameWake.h"
#include "engine/MainThreadQueue.h"
#include "engine/RoutineScheduler.h"
#include "engine/Scene.h"

namespace engine {

class Prefs;
class PackageResources;
class Texture2D;
class GuiContext;
class EventSystem;
class UiGeometry;

struct EngineConfig {
    Platform platform = Platform::eAndroid;
    std::string persistentDataPath;  // writable data directory
    std::string packagePath;         // the installed package: a folder or a zip archive
    std::vector<std::string> commandLineArgs;
    int targetFrameRate = 30;
    // Tests: real time advances only with the frames (and AdvanceRealTime), never by itself.
    bool bVirtualRealTime = false;
    int screenWidth = 1280, screenHeight = 720;
};

// Application state kept by the engine for the static Application / Screen / Cursor calls.
struct ApplicationState {
    bool bQuitRequested = false;
    int quitCode = 0;
    std::string quitReason;
    bool bRunInBackground = true;
    int screenWidth = 1280, screenHeight = 720;
    bool bFullScreen = false;
    int sleepTimeout = -2;
    ScreenOrientation orientation = ScreenOrientation::ePortrait;
    bool autorotate[5] = {true, true, true, true, true};
    bool bCursorVisible = true;
    CursorLockMode cursorLock = CursorLockMode::eNone;
    std::shared_ptr<Texture2D> cursorTexture;  // null: the default cursor
    float cursorHotX = 0, cursorHotY = 0;
    bool bSoftwareCursor = false;
    int backgroundLoadingPriority = 2;  // ThreadPriority codes: 0 low, 1 below normal, 2 normal, 4 high
    int vibrateCount = 0;
    std::function<void()> vibrateHook;
    std::vector<std::string> openedUrls;  // every Application::OpenURL, in order
    std::function<void(const std::string&)> openUrlHook;
};

// The host runtime: one scene, its clock and routines, and the frame loop. One engine is
// current at a time (the most recently constructed one that is still alive).
//
// A frame: main-thread posts and queued log hooks; frame pumps (web requests, bundle loads);
// pending starts; fixed-rate steps with their routines; the UI event system's per-frame step;
// updates; routines (seconds, next frame,
// predicates, operations) and invokes; late updates; the rebuild of dirty UI geometry; the GUI
// pass; end-of-frame routines;
// deferred destructions.
class Engine {
public:
    explicit Engine(EngineConfig config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& Current();
    static bool HasCurrent();

    // Runs one frame of dt seconds of unscaled time.
    void Tick(double dt);
    // Runs frames of 1/fps seconds until the predicate holds or maxFrames have run; returns
    // whether the predicate held. For tests on the virtual clock.
    bool RunUntil(const std::function<bool()>& predicate, int maxFrames = 100000);
    void RunFrames(int frames);
    void RunSeconds(double seconds);

    // Called once per frame before the behaviours, for services pumped on the main thread.
    int AddFramePump(std::function<void()> pump);
    void RemoveFramePump(int id);
    // A service with work in flight between frames (web transfers): the host's wait for the
    // next frame calls it with the time left; it waits at most that long for its own work,
    // does it, and returns 1 when something finished that a routine may be waiting for, 0
    // when it waited without that, -1 when it has nothing in flight (and did not wait).
    int AddIdleWaiter(std::function<int(double seconds)> waiter);
    void RemoveIdleWaiter(int id);
    // Work of other threads that routines wait for on the game clock (a download thread's
    // transfers): the probe answers whether some is in flight. A host that runs frames back to
    // back slows to real time while any is, so game-clock time-outs see the network as on a
    // device. Web transfers count by themselves.
    int AddWorkProbe(std::function<bool()> probe);
    void RemoveWorkProbe(int id);
    bool HasWorkInFlight() const;
    // The host's wait between frames: returns after that many seconds of wall time, or
    // earlier once a web request or a bundle open has finished (see FrameWake).
    void WaitForNextFrame(double seconds);
    // Shared with workers, which wake the wait when they finish; outlives the engine.
    const std::shared_ptr<FrameWake>& GetFrameWake() const { return m_wake; }

    // Called when the engine shuts down, before the scene is destroyed.
    void AddShutdownHook(std::function<void()> hook);

    void Post(std::function<void()> fn) { m_mainQueue.Post(std::move(fn)); }
    MainThreadQueue& GetMainQueue() { return m_mainQueue; }

    // Broadcasts OnApplicationQuit, then destroys the scene. Called by the host at the end.
    void Shutdown();

    void SetPaused(bool bPaused);
    void SetFocused(bool bFocused);

    const EngineConfig& GetConfig() const { return m_config; }
    Clock& GetClock() { return m_clock; }
    RoutineScheduler& GetScheduler() { return m_scheduler; }
    Scene& GetScene() { return m_scene; }
    ApplicationState& GetAppState() { return m_app; }
    // Both are opened on first use, which may come from any thread.
    Prefs& GetPrefs();
    PackageResources& GetPackage();
    // The immediate-mode GUI that OnGUI steps draw through.
    GuiContext& GetGui() { return *m_gui; }
    // The UI event system that pointer input goes through.
    EventSystem& GetEventSystem() { return *m_events; }
    // The enabled UI graphics, whose dirty geometry each frame rebuilds.
    UiGeometry& GetUiGeometry() { return *m_uiGeometry; }

private:
    EngineConfig m_config;
    Clock m_clock;
    RoutineScheduler m_scheduler;
    Scene m_scene;
    ApplicationState m_app;
    MainThreadQueue m_mainQueue;
    struct Pump {
        int id;
        std::function<void()> fn;  // empty once removed
    };
    std::vector<Pump> m_pumps;
    bool m_bPumpsRemoved = false;
    std::vector<std::pair<int, std::function<int(double)>>> m_idleWaiters;
    std::vector<std::pair<int, std::function<bool()>>> m_workProbes;
    std::shared_ptr<FrameWake> m_wake = std::make_shared<FrameWake>();
    std::vector<std::function<void()>> m_shutdownHooks;
    int m_nextPumpId = 1;
    bool m_bShutDown = false;
    std::unique_ptr<Prefs> m_prefs;
    std::unique_ptr<PackageResources> m_package;
    std::once_flag m_prefsOnce, m_packageOnce;
    std::unique_ptr<GuiContext> m_gui;
    std::unique_ptr<EventSystem> m_events;
    std::unique_ptr<UiGeometry> m_uiGeometry;
    Engine* m_previous = nullptr;
};

// Destroys at the end of the frame (deferred) or at once.
void Destroy(SceneObject* object);
void Destroy(Component* component);
void DestroyImmediate(SceneObject* object);
void DestroyImmediate(Component* component);

}  // namespace engine
