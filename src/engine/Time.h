#pragma once
#include <cstdint>

namespace engine {

// Static view of the current engine's clock, for components and routines.
class Time {
public:
    static double GetTime();
    static double GetDeltaTime();
    static double GetUnscaledTime();
    static double GetUnscaledDeltaTime();
    static double GetRealtimeSinceStartup();
    static double GetFixedDeltaTime();
    static double GetFixedTime();
    static int GetTargetFrameRate();
    static uint64_t GetFrameCount();
    static double GetTimeScale();
    static void SetTimeScale(double s);
};

}  // namespace engine
