#include "boot/StartScene.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "boot/AllHallTest.h"
#include "boot/AppStart.h"
#include "boot/DeploymentSettings.h"
#include "boot/KeyFlieStart.h"
#include "boot/TextUtil.h"
#include "engine/BaseRaycaster.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/SceneObject.h"

namespace kestrel {

namespace {

// The launchers the built-in configuration asks for: "launcher", a comma-separated list of
// "KeyFlieStart" and "AllHallTest". None when the key is absent or the configuration does not
// read (the boot component reports that).
std::vector<std::string> RequestedLaunchers(engine::Engine& engine) {
    std::vector<std::string> out;
    auto text = engine.GetPackage().LoadResource("config");
    if (!text) return out;
    auto cfg = nlohmann::json::parse(*text, nullptr, false);
    if (!cfg.is_object() || !cfg.contains("launcher") || !cfg["launcher"].is_string()) return out;
    std::istringstream list(cfg["launcher"].get<std::string>());
    for (std::string name; std::getline(list, name, ',');) {
        name = Trim(name);
        if (name == "KeyFlieStart" || name == "AllHallTest")
            out.push_back(name);
        else if (!name.empty())
            engine::Log::Error("config \"launcher\": no launcher named " + name + " (KeyFlieStart, AllHallTest)");
    }
    return out;
}

}  // namespace

void BuildStartScene(engine::Engine& engine) {
    // The UI root: panels go under the object tagged "GuiCamera" (PanelManager), the loading
    // screen under the one tagged "Loading" (LoadingUI).
    auto uiRoot = engine::SceneObject::Create("UIRoot");
    uiRoot->SetTag("GuiCamera");
    uiRoot->AddComponent<engine::GraphicRaycaster>();  // pointer input reaches the UI below it
    auto loadingLayer = engine::SceneObject::Create("LoadingLayer", uiRoot.Get());
    loadingLayer->SetTag("Loading");

    const auto launchers = RequestedLaunchers(engine);
    auto has = [&](const char* name) { return std::find(launchers.begin(), launchers.end(), name) != launchers.end(); };
    auto boot = engine::SceneObject::Create("GameManager");
    // A launcher holds the boot object: its creation step (and so the whole boot) waits until
    // the launcher releases it, with whatever the launcher set already in place.
    if (!launchers.empty()) {
        boot->SetActive(false);
        // The launchers read the package's key-file settings before the boot component does.
        DeploymentSettings::LoadFromPackage();
    }
    boot->AddComponent<AppStart>();
    KeyFlieStart* key = has("KeyFlieStart") ? KeyFlieStart::CreateInScene(!has("AllHallTest")) : nullptr;
    if (has("AllHallTest")) AllHallTest::CreateInScene(key ? &key->GetSceneObject() : nullptr);
}

}  // namespace kestrel
