#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/Engine.h"

namespace kestrel::test {

// Runs frames of 1/30 s until done() holds or maxFrames have run, with a short wall-clock pause
// per frame so that real transfers (on their own threads or the engine's pump) get on.
//
// While network work is in flight (a web request, a download thread's transfer), a frame waits
// up to its own duration of wall time for it instead (at least `pause`), ending early when the
// work finishes, as the host's --fast mode does: time-outs measured on the game clock then see
// the network as a device would, and a loaded machine cannot make a slow transfer look like a
// dead one. A transfer that a test stalls on purpose runs at real time.
inline bool PumpFrames(engine::Engine& e, const std::function<bool()>& done, int maxFrames,
                       std::chrono::microseconds pause = std::chrono::microseconds(1000),
                       std::chrono::microseconds inFlight = std::chrono::microseconds(1000000 / 30)) {
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        e.Tick(1.0 / 30);
        if (e.HasWorkInFlight())
            e.WaitForNextFrame(std::chrono::duration<double>(std::max(inFlight, pause)).count());
        else
            std::this_thread::sleep_for(pause);
    }
    return done();
}

}  // namespace kestrel::test
