#pragma once
#include <string>

#include "engine/ScriptErrors.h"

namespace kestrel::lua {

// The error the binding layer throws to native callers: a script error (its message and Lua
// traceback), a chunk that does not compile, or a VM that cannot be made or grown. what() is
// the text as the scripts or the VM word it. Native code called from the scripts may throw
// any std::exception; the binding turns it into a Lua error with the same text.
// It is the engine's ScriptFault, so that the engine counts one that ends in a lifecycle step or
// a routine as a script error.
class LuaError : public engine::ScriptFault {
public:
    explicit LuaError(const std::string& message) : engine::ScriptFault(message) {}
};

}  // namespace kestrel::lua
