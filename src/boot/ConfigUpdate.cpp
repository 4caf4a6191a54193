#include "boot/ConfigUpdate.h"

#include "engine/SceneObject.h"

namespace kestrel {

ConfigUpdate& ConfigUpdate::Inst() {
    if (!inst) {
        auto go = engine::SceneObject::Create("UrlsUpdate");
        inst = go->AddComponent<ConfigUpdate>();
    }
    return *inst;
}

void ConfigUpdate::Init() {
    if (bInit) return;
    bInit = true;
}

}  // namespace kestrel
