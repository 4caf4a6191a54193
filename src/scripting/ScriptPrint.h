#pragma once

namespace kestrel {

// Whether the scripts' `print` output reaches the engine log (LogManager.Enable switches it).
// Process-wide; on by default.
class ScriptPrint {
public:
    static bool IsEnabled();
    static void SetEnabled(bool bEnabled);
};

}  // namespace kestrel
