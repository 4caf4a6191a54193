#pragma once
#include <cstdint>

#include "engine/Behaviour.h"
#include "engine/Gui.h"

namespace kestrel {

// A frames-per-second counter drawn in the GUI pass; the rate is measured once a second.
class DebugFPS : public engine::Behaviour {
    KESTREL_COMPONENT(DebugFPS, engine::Behaviour)
public:
    int64_t mFrameCount = 0;
    int64_t mLastFrameTime = 0;  // milliseconds; 0 = not started
    static inline int64_t mLastFps = 0;
    engine::GUIStyle fontStyle{.textColor = {1, 1, 0, 1}, .fontSize = 28, .bBackground = false};

    // 100-nanosecond ticks to milliseconds.
    static int64_t TickToMilliSec(int64_t ticks) { return ticks / 10000; }

    void Update() override;
    void OnGUI() override;
    unsigned WantedFrameSteps() const override { return eUpdate | eGui; }
};

}  // namespace kestrel
