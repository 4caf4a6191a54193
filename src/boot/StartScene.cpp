#include "boot/StartScene.h"

#include "boot/AppStart.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"

namespace kestrel {

void BuildStartScene(engine::Engine& engine) {
    (void)engine;
    auto boot = engine::SceneObject::Create("GameManager");
    boot->AddComponent<AppStart>();
}

}  // namespace kestrel
