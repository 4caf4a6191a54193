#pragma once
#include <string>

namespace kestrel {

// Deployment constants in one record: the compiled-in values are only defaults, and a package
// may override any of them with its built-in resource "deployment" (a JSON object whose keys
// are the field names below). Nothing logs these values.
//
// Each subsystem adds its own fields here, with its default and a line saying who reads it.
struct DeploymentSettings {
    // Loads the overrides from the current engine's package (missing resource: defaults).
    // Called once by the boot component; tests may call it again after changing the package.
    static void LoadFromPackage();
    static DeploymentSettings& Get();
    // Back to the compiled-in defaults (tests).
    static void Reset();
    // Applies the keys of a JSON object text; unknown keys are ignored, bad values logged.
    bool ApplyJson(const std::string& jsonText);
};

}  // namespace kestrel
