#pragma once
#include <stdexcept>
#include <string>

namespace kestrel::lua {

// The error the binding layer throws to native callers: a script error (its message and Lua
// traceback), a chunk that does not compile, or a VM that cannot be made or grown. what() is
// the text as the scripts or the VM word it. Native code called from the scripts may throw
// any std::exception; the binding turns it into a Lua error with the same text.
class LuaError : public std::runtime_error {
public:
    explicit LuaError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kestrel::lua
