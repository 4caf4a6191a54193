/*
 * Runs the frame loop and owns what it drives. Tick advances the clock, then passes control
 * through queued work, pumps, scene steps and routines in a fixed order, ending with deferred
 * destructions. The Run helpers repeat Tick with a step taken from the target frame rate, while
 * WaitForNextFrame lets a host sleep between frames. The constructor makes the engine current and
 * remembers the previous one, and Shutdown takes effect once, whether the host or the destructor
 * calls it.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "engine/EventSystem.h"
#include "engine/Gui.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/Prefs.h"
#include "engine/UiComponents.h"
#include "engine/UiGeometry.h"
#include "engine/WebRequest.h"
#include "engine/SafeCall.h"

namespace engine {

namespace {
Engine* g_current = nullptr;
}

Engine::Engine(EngineConfig config)
    : m_config(std::move(config)), m_scheduler(m_clock), m_scene(m_scheduler), m_gui(std::make_unique<GuiContext>()),
      m_events(std::make_unique<EventSystem>()), m_uiGeometry(std::make_unique<UiGeometry>()) {
    m_previous = g_current;
    g_current = this;
    m_clock.UseVirtualRealTime(m_config.bVirtualRealTime);
    m_clock.SetTargetFrameRate(m_config.targetFrameRate);
    m_app.screenWidth = m_config.screenWidth;
    m_app.screenHeight = m_config.screenHeight;
    Log::SetMainThread();
    RegisterEngineUiComponents();
}

Engine::~Engine() {
    // Comes before the prefs, the package and the current pointer are given up, since quit, hook
    // and destroy code may still use them.
    Shutdown();
    m_prefs.reset();
    m_package.reset();
    if (g_current == this) g_current = m_previous;
}

Engine& Engine::Current() {
    if (!g_current) throw std::logic_error("no engine is running");
    return *g_current;
}

bool Engine::HasCurrent() { return g_current != nullptr; }

void Engine::Tick(double dt) {
    m_clock.AdvanceFrame(dt);
    m_mainQueue.Drain();
    Log::DispatchPending();
    // Pumps added now run from the next frame; removed ones are erased after the pass.
    const size_t pumps = m_pumps.size();
    for (size_t i = 0; i < pumps; ++i)
        if (m_pumps[i].fn) SafeCall(m_pumps[i].fn, [] { return std::string("frame pump"); });
    if (m_bPumpsRemoved) {
        std::erase_if(m_pumps, [](const Pump& p) { return !p.fn; });
        m_bPumpsRemoved = false;
    }
    m_scene.RunPendingStarts();
    // One frame may hold several fixed steps or none; routines waiting for a fixed step resume
    // after each one.
    while (m_clock.TakeFixedStep()) {
        m_scene.RunFixedUpdate();
        m_scheduler.ResumeFixedStep();
    }
    m_events->Process();
    m_scene.RunUpdate();
    m_scheduler.ResumeFramePhase();
    m_scene.RunLateUpdate();
    // Follows the late updates so that geometry they make dirty is rebuilt before this frame's GUI
    // pass.
    m_uiGeometry->RebuildDirty();
    m_gui->BeginPass();
    m_scene.RunGui();
    m_gui->EndPass();
    m_scheduler.ResumeEndOfFrame();
    m_scene.RunDeferredDestructions();
}

bool Engine::RunUntil(const std::function<bool()>& predicate, int maxFrames) {
    // A target of 30 gives steps of 1/30 s; zero or a negative target counts as 1, which avoids
    // dividing by zero and gives one-second steps.
    const double dt = 1.0 / std::max(1, m_clock.GetTargetFrameRate());
    for (int i = 0; i < maxFrames; ++i) {
        if (predicate()) return true;
        Tick(dt);
    }
    // Tests the result of the last frame; with maxFrames 0 this is the only test.
    return predicate();
}

void Engine::RunFrames(int frames) {
    const double dt = 1.0 / std::max(1, m_clock.GetTargetFrameRate());
    for (int i = 0; i < frames; ++i) Tick(dt);
}

void Engine::RunSeconds(double seconds) {
    const double dt = 1.0 / std::max(1, m_clock.GetTargetFrameRate());
    // The small tolerance absorbs rounding in the summed steps: thirty steps of 1/30 s may add up
    // to slightly under 1, which would otherwise cost a 31st frame.
    const double end = m_clock.GetUnscaledTime() + seconds - 1e-9;
    while (m_clock.GetUnscaledTime() < end) Tick(dt);
}

int Engine::AddFramePump(std::function<void()> pump) {
    int id = m_nextPumpId++;
    m_pumps.push_back({id, std::move(pump)});
    return id;
}

void Engine::RemoveFramePump(int id) {
    for (auto& p : m_pumps) {
        if (p.id == id && p.fn) {
            p.fn = nullptr;  // erased after the current pass: a pump may remove itself
            m_bPumpsRemoved = true;
        }
    }
}

int Engine::AddIdleWaiter(std::function<int(double)> waiter) {
    int id = m_nextPumpId++;
    m_idleWaiters.emplace_back(id, std::move(waiter));
    return id;
}

void Engine::RemoveIdleWaiter(int id) {
    std::erase_if(m_idleWaiters, [id](const auto& w) { return w.first == id; });
}

int Engine::AddWorkProbe(std::function<bool()> probe) {
    int id = m_nextPumpId++;
    m_workProbes.emplace_back(id, std::move(probe));
    return id;
}

void Engine::RemoveWorkProbe(int id) {
    std::erase_if(m_workProbes, [id](const auto& p) { return p.first == id; });
}

bool Engine::HasWorkInFlight() const {
    if (WebRequest::InFlightCount() > 0) return true;
    return std::any_of(m_workProbes.begin(), m_workProbes.end(), [](const auto& p) { return p.second(); });
}

void Engine::WaitForNextFrame(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    // Each round recomputes the time left. With 0.02 s to go, a waiter that returns 0 after 0.005
    // s leads to another round with about 0.015 s.
    for (;;) {
        if (m_wake->TakeWoken()) return;
        const double left = std::chrono::duration<double>(deadline - clock::now()).count();
        if (left <= 0) return;
        bool bWaited = false;
        for (size_t i = 0; i < m_idleWaiters.size(); ++i) {
            int r = m_idleWaiters[i].second(left);
            if (r > 0) return;
            if (r == 0) bWaited = true;
        }
        // No waiter spent any time, so the thread sleeps on the wake object instead of spinning
        // until the deadline.
        if (!bWaited) m_wake->WaitUntil(deadline);
    }
}

void Engine::AddShutdownHook(std::function<void()> hook) { m_shutdownHooks.push_back(std::move(hook)); }

void Engine::Shutdown() {
    if (m_bShutDown) return;
    // Set before anything runs, so a quit handler or hook that calls Shutdown again returns at
    // once.
    m_bShutDown = true;
    m_scene.BroadcastQuit();
    for (auto& h : m_shutdownHooks) SafeCall(h, [] { return std::string("shutdown hook"); });
    m_scene.DestroyAll();
    // The quit, hook and destroy steps may have posted work or logged, and no later frame may come
    // to deliver it.
    m_mainQueue.Drain();
    Log::DispatchPending();
}

void Engine::SetPaused(bool bPaused) { m_scene.BroadcastPause(bPaused); }
void Engine::SetFocused(bool bFocused) { m_scene.BroadcastFocus(bFocused); }

Prefs& Engine::GetPrefs() {
    // Threads racing for the first use wait for a single construction; if it throws, the flag
    // stays unset and the next call tries again.
    std::call_once(m_prefsOnce, [this] { m_prefs = std::make_unique<Prefs>(m_config.persistentDataPath); });
    return *m_prefs;
}

PackageResources& Engine::GetPackage() {
    std::call_once(m_packageOnce, [this] { m_package = std::make_unique<PackageResources>(m_config.packagePath); });
    return *m_package;
}

// These four act on the current engine's scene and throw std::logic_error when no engine exists.
void Destroy(SceneObject* object) { Engine::Current().GetScene().Destroy(object); }
void Destroy(Component* component) { Engine::Current().GetScene().Destroy(component); }
void DestroyImmediate(SceneObject* object) { Engine::Current().GetScene().DestroyImmediate(object); }
void DestroyImmediate(Component* component) { Engine::Current().GetScene().DestroyImmediate(component); }

}  // namespace engine
