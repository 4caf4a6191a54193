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
#include "engine/media/MediaSource.h"
#include "platform/VideoManager.h"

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

// The intro video the built-in configuration asks for: "intro_video", a file of the package
// ("assets/intro.mp4"), with "intro_video_time" (seconds it is expected to last, 8 by default)
// and "intro_fade_time" (the fade to black at its end, 1 by default). A folder package's clip is
// read from its file, an archive's from memory.
void PlaceIntroVideo(engine::Engine& engine, engine::SceneObject* uiRoot) {
    auto text = engine.GetPackage().LoadResource("config");
    if (!text) return;
    auto cfg = nlohmann::json::parse(*text, nullptr, false);
    if (!cfg.is_object() || !cfg.contains("intro_video")) return;
    const auto& entry = cfg["intro_video"];
    if (!entry.is_string() || entry.get<std::string>().empty()) {
        engine::Log::Error("config \"intro_video\": a file of the package is expected, e.g. \"assets/intro.mp4\"");
        return;
    }
    const std::string inner = entry.get<std::string>();
    // The clip is named by the package itself; still, it must lie inside it.
    const bool bOutside = inner.front() == '/' || inner.find('\\') != std::string::npos ||
                          inner.find('\0') != std::string::npos || ("/" + inner + "/").find("/../") != std::string::npos;
    if (bOutside) {
        engine::Log::Error("config \"intro_video\": " + inner + " is not a path inside the package");
        return;
    }
    auto seconds = [&](const char* key, float fallback) {
        if (!cfg.contains(key)) return fallback;
        if (!cfg[key].is_number() || cfg[key].get<double>() <= 0) {
            engine::Log::Error(std::string("config \"") + key + "\": a positive number of seconds is expected");
            return fallback;
        }
        return cfg[key].get<float>();
    };
    const float videoTime = seconds("intro_video_time", 8), fadeTime = seconds("intro_fade_time", 1);
    engine::PackageResources& package = engine.GetPackage();
    engine::media::MediaSource clip;
    if (package.IsArchive()) {
        // A clip that is missing reads as empty bytes: the intro reports it and lets the start go on.
        auto bytes = package.ReadFile(inner);
        clip = engine::media::MediaSource::FromBytes(inner, engine::SharedBytes::FromString(bytes ? std::move(*bytes) : ""));
    } else {
        clip = engine::media::MediaSource::FromFile(package.GetPath() + "/" + inner);
    }
    VideoManager::CreateInScene(uiRoot, clip, videoTime, fadeTime);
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
    // Last, so that it holds the game managers before the boot's first frame.
    PlaceIntroVideo(engine, uiRoot.Get());
}

}  // namespace kestrel
