#pragma once
#include <cstdint>

namespace engine {

// The engine's random numbers: one generator for the main thread, seeded from the clock at
// start (InitState fixes the sequence, for tests).
class Random {
public:
    static void InitState(uint64_t seed);
    // An integer in [min, max); min when max <= min.
    static int Range(int min, int max);
    // A float in [min, max], both ends included (min and max may come in either order).
    static float Range(float min, float max);
    // A float in [0, 1].
    static float Value();
};

}  // namespace engine
