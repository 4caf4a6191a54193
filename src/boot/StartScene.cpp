#include "boot/StartScene.h"

#include "engine/Engine.h"
#include "engine/SceneObject.h"

namespace kestrel {

void BuildStartScene(engine::Engine& engine) {
    engine::SceneObject::Create("GameManager");
}

}  // namespace kestrel
