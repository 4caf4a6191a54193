// Progress words are decoded by every receiver of the download service: any word must decode
// without a fault, and encoding what was decoded must give the word back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "update/ProgressWord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int64_t word;
    std::memcpy(&word, data, 8);
    int64_t bytes = kestrel::ProgressWord::Bytes(word);
    uint32_t ms = kestrel::ProgressWord::Millis(word);
    if (kestrel::ProgressWord::Make(bytes, ms) != word) std::abort();
    float speed = kestrel::ProgressWord::SpeedKBps(word);
    if (std::isnan(speed)) std::abort();
    if (ms == 0 && speed != 0.0f) std::abort();
    if ((bytes >= 0) != (speed >= 0.0f) && speed != 0.0f) std::abort();
    (void)kestrel::ProgressWord::Megabytes(bytes);
    return 0;
}
