#pragma once
#include <cstdint>

namespace kestrel {

// The 64-bit progress word of an "UpdateProgress" notification: bits 63..32 hold the bytes
// received so far of the current file, bits 31..0 the milliseconds since its transfer started.
namespace ProgressWord {

constexpr double BYTES_TO_KB = 0.0009765625;  // 1 / 1024
constexpr double BYTES_TO_MB = 9.536743e-7;   // 1 / (1024 * 1024), as the display has it

inline int64_t Make(int64_t bytes, int64_t millis) {
    // Unsigned arithmetic: the shift wraps instead of overflowing, and the milliseconds never
    // spill into the byte count.
    uint64_t word = (static_cast<uint64_t>(bytes) << 32) | (static_cast<uint64_t>(millis) & 0xFFFFFFFFu);
    return static_cast<int64_t>(word);
}

// Arithmetic shift, as the receivers decode it.
inline int64_t Bytes(int64_t word) { return word >> 32; }
inline uint32_t Millis(int64_t word) { return static_cast<uint32_t>(static_cast<uint64_t>(word) & 0xFFFFFFFFu); }

// Kilobytes per second of the transfer so far; 0 while no time has elapsed (rather than an
// infinite speed).
inline float SpeedKBps(int64_t word) {
    uint32_t ms = Millis(word);
    if (ms == 0) return 0.0f;
    return static_cast<float>((static_cast<double>(Bytes(word)) * BYTES_TO_KB) / (ms / 1000.0));
}

inline float Megabytes(int64_t bytes) { return static_cast<float>(static_cast<double>(bytes) * BYTES_TO_MB); }

}  // namespace ProgressWord
}  // namespace kestrel
