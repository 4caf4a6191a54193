/*
 * Builds the scene objects of the launchers' small scenes, with Root giving the top object and
 * Element hanging rectangles below it.
 */
#include "boot/LauncherUi.h"

#include "engine/BaseRaycaster.h"
#include "engine/Image.h"
#include "engine/RectTransform.h"

namespace kestrel {

engine::Ref<engine::SceneObject> LauncherUi::Root(const char* name) {
    auto root = engine::SceneObject::Create(name);
    // Switched off before the raycaster is added, so the launcher can finish its scene before
    // activating the root.
    root->SetActive(false);
    root->AddComponent<engine::GraphicRaycaster>();
    return root;
}

engine::Ref<engine::SceneObject> LauncherUi::Element(engine::SceneObject& parent, const char* name, float x, float y,
                                                     float width, float height, bool bHit) {
    auto go = engine::SceneObject::Create(name, &parent);
    auto* rect = go->AddComponent<engine::RectTransform>();
    rect->anchoredPosition = {x, y};
    rect->sizeDelta = {width, height};
    if (bHit) go->AddComponent<engine::Image>();
    return go;
}

}  // namespace kestrel
