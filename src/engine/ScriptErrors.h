#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

// An error raised by a script (a script function that failed, a chunk that does not compile),
// as opposed to one of the engine's or the application's own. The scripting layer throws its
// errors as this type, so that wherever one ends (a lifecycle step, a routine, a callback) it is
// told apart from the rest.
class ScriptFault : public std::runtime_error {
public:
    explicit ScriptFault(const std::string& message) : std::runtime_error(message) {}
};

// Every script error that reached the host, whoever reported it: counted, with the first one
// kept, so that a host can say at exit how many there were (kestrel's summary line) and fail a
// run that had any (kestrel --strict). Safe from any thread.
class ScriptErrors {
public:
    // Logs the error once, at error level ("<context>: <text>", the text as its trace), and
    // counts it.
    static void Report(std::string_view context, std::string_view text);
    // Counts an error that is logged by its reporter.
    static void Count(std::string_view text);
    static size_t Total();
    // "<context>: <text>" of the first error since the last reset; empty when there was none.
    static std::string First();
    static void Reset();
};

}  // namespace engine
