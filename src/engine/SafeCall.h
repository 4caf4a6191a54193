#pragma once
#include <exception>
#include <string>
#include <utility>

namespace engine {

// Logs an exception that escaped a callback (a lifecycle step, a routine, a posted job, a frame
// pump) at exception level. `where` names the callback; it becomes the message's stack trace.
void ReportException(const std::exception_ptr& error, const std::string& where);

// Runs fn and keeps any exception from unwinding further: the frame loop logs and carries on.
// `describe` builds the text for `where` and is only called when something was thrown.
// Returns false when fn threw.
template <class Fn, class Describe>
bool SafeCall(Fn&& fn, Describe&& describe) noexcept {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        try {
            ReportException(std::current_exception(), describe());
        } catch (...) {
        }
        return false;
    }
}

}  // namespace engine
