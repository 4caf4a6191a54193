#include "ui/DebugFPS.h"

#include <string>

#include "engine/Time.h"

namespace kestrel {

void DebugFPS::Update() {
    ++mFrameCount;
    // The engine's real-time clock in 100 ns ticks (virtual in tests, the steady clock in a host).
    const auto ticks = static_cast<int64_t>(engine::Time::GetRealtimeSinceStartup() * 1e7);
    const int64_t now = TickToMilliSec(ticks);
    if (mLastFrameTime == 0) mLastFrameTime = now;
    const int64_t elapsed = now - mLastFrameTime;
    if (elapsed < 1000) return;
    mLastFps = static_cast<int64_t>(static_cast<double>(mFrameCount) / (static_cast<double>(elapsed) / 1000.0));
    mFrameCount = 0;
    mLastFrameTime = now;
}

void DebugFPS::OnGUI() { engine::GUI::Label({50, 32, 64, 24}, "fps: " + std::to_string(mLastFps), fontStyle); }

}  // namespace kestrel
