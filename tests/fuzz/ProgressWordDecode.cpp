// Progress words and completions reach the update worker from the download service: any
// notification must be taken without a fault, a progress word must decode to what it encodes,
// and the progress and the download line the loading screen shows must stay numbers.
//
// Input: byte 0 picks the notification (progress, completion, no name, another name), bytes
// 1..8 the word, 9..16 the listed total, 17.. the path of a completion.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Log.h"
#include "update/NotiData.h"
#include "update/ProgressWord.h"
#include "update/UpdateWorker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)once;
    if (size < 17) return 0;
    int64_t word, total;
    std::memcpy(&word, data + 1, 8);
    std::memcpy(&total, data + 9, 8);
    const std::string path(reinterpret_cast<const char*>(data + 17), size - 17);

    const int64_t bytes = kestrel::ProgressWord::Bytes(word);
    const uint32_t ms = kestrel::ProgressWord::Millis(word);
    if (kestrel::ProgressWord::Make(bytes, ms) != word) std::abort();
    const float speed = kestrel::ProgressWord::SpeedKBps(word);
    if (std::isnan(speed) || (ms == 0 && speed != 0.0f)) std::abort();
    if ((bytes >= 0) != (speed >= 0.0f) && speed != 0.0f) std::abort();

    kestrel::UpdateWorker worker;
    worker.totalLen = total;
    worker.start_percent = static_cast<float>(data[0] & 0x0F) / 32.0f;
    kestrel::NotiData note;
    switch (data[0] >> 6) {
        case 0: note = kestrel::NotiData(kestrel::NotiConst::UPDATE_PROGRESS, word); break;
        case 1: note = kestrel::NotiData(kestrel::NotiConst::UPDATE_DOWNLOAD, path); break;
        case 2: note = kestrel::NotiData({}, word); break;
        default: note = kestrel::NotiData(path, word); break;
    }
    worker.OnThreadCompleted(note);
    if (data[0] >> 6 == 0) {
        if (worker.curLoadedSize.load() != bytes) std::abort();
        if (worker.curLoadSpeed.load() != speed) std::abort();
    }
    if (data[0] >> 6 == 1 && !worker.IsDownOK(path)) std::abort();
    // A second progress after a completion of an unqueued file: the total is not touched.
    worker.OnThreadCompleted(kestrel::NotiData(kestrel::NotiConst::UPDATE_PROGRESS, word));
    const float progress = worker.GetProgress();
    if (std::isnan(progress) || progress > 0.5f) std::abort();
    (void)kestrel::ProgressWord::Megabytes(bytes);
    return 0;
}
