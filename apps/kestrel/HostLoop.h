#pragma once
#include <functional>

namespace engine {
class Engine;
}

struct HostLoopOptions {
    double runForSeconds = 0;  // seconds of game-clock time; 0 runs until the shell quits
    bool bFast = false;        // frames back to back, each 1/fps of game time
    // Called after every frame, the last one included (the window draws here).
    std::function<void()> afterFrame = nullptr;
};

// Runs the engine's frame loop at its target frame rate until the shell quits, the run time is
// over or a stop was requested. Returns the exit code the shell asked for (0 otherwise;
// 128 + signal after RequestHostStop).
int RunHostLoop(engine::Engine& engine, const HostLoopOptions& options);

// Asks the running loop to end after the current frame, as the shell's quit would. Safe to
// call from a signal handler.
void RequestHostStop(int signalNumber);

// The frame rate the loop runs at: the target frame rate, or 30 when it is not positive (a
// script may set -1, "the platform's default").
int HostFrameRate(engine::Engine& engine);
