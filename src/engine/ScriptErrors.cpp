/*
 * Keeps a process-wide count of script errors and the text of the first one, all behind one mutex.
 */
#include "engine/ScriptErrors.h"

#include <mutex>

#include "engine/Log.h"

namespace engine {

namespace {
struct Record {
    std::mutex mutex;
    size_t total = 0;
    std::string first;
};
Record& R() {
    static Record r;
    return r;
}
}  // namespace

void ScriptErrors::Report(std::string_view context, std::string_view text) {
    std::string message = std::string(context) + ": " + std::string(text);
    // Count releases the mutex before the log is written, so logging never runs under it.
    Count(message);
    Log::Write(LogLevel::eError, message, text);
}

void ScriptErrors::Count(std::string_view text) {
    std::lock_guard lock(R().mutex);
    // Only the increment from zero stores the text; later errors just raise the count.
    if (R().total++ == 0) R().first = std::string(text);
}

size_t ScriptErrors::Total() {
    std::lock_guard lock(R().mutex);
    return R().total;
}

std::string ScriptErrors::First() {
    std::lock_guard lock(R().mutex);
    return R().first;
}

void ScriptErrors::Reset() {
    std::lock_guard lock(R().mutex);
    R().total = 0;
    R().first.clear();
}

}  // namespace engine
