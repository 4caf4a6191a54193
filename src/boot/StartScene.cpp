#include "boot/StartScene.h"

#include "boot/AppStart.h"
#include "engine/BaseRaycaster.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"

namespace kestrel {

void BuildStartScene(engine::Engine& engine) {
    (void)engine;
    // The UI root: panels go under the object tagged "GuiCamera" (PanelManager), the loading
    // screen under the one tagged "Loading" (LoadingUI).
    auto uiRoot = engine::SceneObject::Create("UIRoot");
    uiRoot->SetTag("GuiCamera");
    uiRoot->AddComponent<engine::GraphicRaycaster>();  // pointer input reaches the UI below it
    auto loadingLayer = engine::SceneObject::Create("LoadingLayer", uiRoot.Get());
    loadingLayer->SetTag("Loading");

    auto boot = engine::SceneObject::Create("GameManager");
    boot->AddComponent<AppStart>();
}

}  // namespace kestrel
