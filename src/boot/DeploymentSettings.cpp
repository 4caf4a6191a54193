#include "boot/DeploymentSettings.h"

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"

namespace kestrel {

namespace {
DeploymentSettings& Instance() {
    static DeploymentSettings s;
    return s;
}
}  // namespace

DeploymentSettings& DeploymentSettings::Get() { return Instance(); }

void DeploymentSettings::Reset() { Instance() = DeploymentSettings{}; }

void DeploymentSettings::LoadFromPackage() {
    Reset();
    if (!engine::Engine::HasCurrent()) return;
    auto text = engine::Engine::Current().GetPackage().LoadResource("deployment");
    if (text) Instance().ApplyJson(*text);
}

bool DeploymentSettings::ApplyJson(const std::string& jsonText) {
    auto j = nlohmann::json::parse(jsonText, nullptr, false);
    if (!j.is_object()) {
        engine::Log::Error("deployment settings: the resource is not a JSON object");
        return false;
    }
    // Field readers are added here by the subsystems that own them.
    return true;
}

}  // namespace kestrel
