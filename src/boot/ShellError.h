#pragma once
#include <stdexcept>
#include <string>

namespace kestrel {

// The error the few raising operations of the shell throw; what() is the message text as the
// shell words it. The script binding turns it into a Lua error with the same text.
class ShellError : public std::runtime_error {
public:
    explicit ShellError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kestrel
