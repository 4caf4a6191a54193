#include "scene/DynLoadManager.h"
#include "scene/SceneComponents.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// Also registers the scene helpers' components, so that the scripts' AddComponent and the
// prefabs of a VM's bundles can create them by name.
KESTREL_LUA_BINDING(DynLoadManager) {
    RegisterSceneComponents();
    using kestrel::DynLoadManager;
    b.Class<DynLoadManager, engine::Component>("DynLoadManager")
        .Field("Sprites", &DynLoadManager::Sprites)
        .Field("AnimClips", &DynLoadManager::AnimClips)
        .Field("AnimCtls", &DynLoadManager::AnimCtls);
}

}  // namespace kestrel::lua
