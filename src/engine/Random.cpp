/*
 * Draws integers and floats from one shared Mersenne Twister, so each draw advances the sequence
 * for the next.
 */
#include "engine/Random.h"

#include <chrono>
#include <random>

namespace engine {

namespace {
std::mt19937_64& Generator() {
    static std::mt19937_64 g(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    return g;
}
}  // namespace

void Random::InitState(uint64_t seed) { Generator().seed(seed); }

int Random::Range(int min, int max) {
    if (max <= min) return min;
    // The span is taken in 64 bits because max - min can overflow int. Range(-2, 3) has span 5 and
    // yields -2 to 2.
    return int(int64_t(min) + int64_t(Generator()() % uint64_t(int64_t(max) - min)));
}

float Random::Value() {
    // 24 random bits over 2^24 - 1: both 0 and 1 can come out.
    return float(Generator()() >> 40) / float((1u << 24) - 1);
}

float Random::Range(float min, float max) { return min + (max - min) * Value(); }

}  // namespace engine
