#include "HostLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"

namespace {
constexpr int kDefaultFrameRate = 30;
constexpr double kMaxFrameSeconds = 0.25;  // a stalled host does not make the game jump ahead
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "RequestHostStop must be async-signal-safe");
}  // namespace

void RequestHostStop(int signalNumber) { g_stopSignal.store(signalNumber); }

int HostFrameRate(engine::Engine& engine) {
    const int fps = engine.GetClock().GetTargetFrameRate();
    return fps > 0 ? fps : kDefaultFrameRate;
}

int RunHostLoop(engine::Engine& engine, const HostLoopOptions& options) {
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    // The run time is measured on the unscaled game clock, so that a paused game (time scale 0)
    // still ends.
    const double end = options.runForSeconds - 1e-9;
    while (!engine::Application::IsQuitRequested()) {
        if (int sig = g_stopSignal.exchange(0)) {
            engine::Log::Info("host: stopping on signal " + std::to_string(sig));
            engine::Application::Quit(128 + sig);
            break;
        }
        if (options.runForSeconds > 0 && engine.GetClock().GetUnscaledTime() >= end) break;
        const double frame = 1.0 / HostFrameRate(engine);
        if (options.bFast) {
            // Frames back to back, except while network work is in flight: then a frame waits up
            // to its real duration for it, so time-outs measured on the game clock see the
            // network as a device would instead of expiring in a few milliseconds.
            if (engine.HasWorkInFlight()) engine.WaitForNextFrame(frame);
            engine.Tick(frame);
            if (options.afterFrame) options.afterFrame();
            continue;
        }
        // Until the frame is due, or earlier when a web request or a bundle open finishes: the
        // routine waiting for it then runs without a frame's delay.
        engine.WaitForNextFrame(frame - std::chrono::duration<double>(clock::now() - last).count());
        const auto now = clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        engine.Tick(std::min(dt, kMaxFrameSeconds));
        if (options.afterFrame) options.afterFrame();
    }
    return engine::Application::IsQuitRequested() ? engine::Application::GetQuitCode() : 0;
}
