#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "engine/Engine.h"

namespace kestrel::test {

// Runs frames of 1/30 s until done() holds or maxFrames have run, with a short wall-clock pause
// per frame so that real transfers (on their own threads or the engine's pump) get on.
inline bool PumpFrames(engine::Engine& e, const std::function<bool()>& done, int maxFrames,
                       std::chrono::microseconds pause = std::chrono::microseconds(1000)) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        e.Tick(1.0 / 30);
        std::this_thread::sleep_for(pause);
    }
    return done();
}

}  // namespace kestrel::test
