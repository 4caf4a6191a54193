#include "HostLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/Application.h"
#include "engine/Engine.h"

int RunHostLoop(engine::Engine& engine, const HostLoopOptions& options) {
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    while (!engine::Application::IsQuitRequested()) {
        if (options.runForSeconds > 0 && engine.GetClock().GetTime() >= options.runForSeconds - 1e-9) break;
        const int fps = std::max(1, engine.GetClock().GetTargetFrameRate());
        const double frame = 1.0 / fps;
        if (options.bFast) {
            engine.Tick(frame);
            continue;
        }
        auto next = last + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(frame));
        std::this_thread::sleep_until(next);
        auto now = clock::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        engine.Tick(std::min(dt, 0.25));  // a stalled host does not make the game jump ahead
    }
    return engine::Application::IsQuitRequested() ? engine::Application::GetQuitCode() : 0;
}
