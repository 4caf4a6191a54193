#pragma once

namespace engine {
class Engine;
}

struct HostLoopOptions {
    double runForSeconds = 0;  // game seconds; 0 runs until the shell quits
    bool bFast = false;        // frames back to back, each 1/fps of game time
};

// Runs the engine's frame loop at its target frame rate until the shell quits or the run time
// is over. Returns the exit code the shell asked for (0 otherwise).
int RunHostLoop(engine::Engine& engine, const HostLoopOptions& options);
