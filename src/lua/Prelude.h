#pragma once

namespace kestrel::lua {

// The binding layer's own Lua prelude, compiled in. It receives (StartWait, CancelWait,
// LogError) and returns the function that wakes a waiting coroutine.
extern const char kPreludeSource[];

}  // namespace kestrel::lua
