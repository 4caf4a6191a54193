/*
 * Gives each fish below root/prefab an animator on its swim child, playing from a controller in
 * which the die clip is overridden per fish. Start does this in one pass: it settles the
 * controller, finds the AimManager and then walks the children. The fish object's name is the key
 * for its clip, so renaming the object changes the lookup.
 */
#include "scene/Collide.h"

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "scene/AimManager.h"
#include "scene/DynLoadManager.h"

namespace kestrel {

void Collide::Start() {
    // A controller that is already set wins over the prefab's name. The cast leaves null if the
    // asset found is of another type.
    if (!controlller && !m_controllerName.empty())
        controlller = std::dynamic_pointer_cast<engine::AnimatorController>(DynLoadManager::FindAnimCtl(m_controllerName));
    engine::SceneObject* root = GetSceneObject().FindChild("root");
    engine::SceneObject* mgrObject = root ? root->FindChild("AnimMgr") : nullptr;
    AimManager* aim = mgrObject ? mgrObject->GetComponent<AimManager>() : nullptr;
    engine::SceneObject* prefab = root ? root->FindChild("prefab") : nullptr;
    if (!aim || !prefab) {
        engine::Log::Error("Collide (" + GetSceneObject().GetPath() + "): needs root/AnimMgr with an AimManager and root/prefab");
        return;
    }
    // No return here: the loop still has to hide the die objects, and skips only the animators.
    if (!controlller) engine::Log::Error("Collide (" + GetSceneObject().GetPath() + "): controlller is not set");
    for (size_t i = 0; i < prefab->GetChildCount(); ++i) {
        engine::SceneObject* fish = prefab->GetChild(i);
        if (engine::SceneObject* die = fish->FindChild("die")) die->SetActive(false);
        engine::SceneObject* swim = fish->FindChild("swim");
        if (!swim || !controlller) continue;
        auto* animator = swim->AddComponent<engine::Animator>();
        if (!animator) continue;
        // Each fish gets its own copy and override object, so setting its clip leaves the other
        // fish alone.
        auto over = std::make_shared<engine::AnimatorOverrideController>(controlller->Copy());
        over->SetOverride(kDieClipName, aim->GetAnimClip(fish->GetName()));
        animator->SetController(std::move(over));
    }
}

void Collide::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const Collide*>(&source)) {
        controlller = s->controlller;
        m_controllerName = s->m_controllerName;
    }
}

void Collide::ReadProperties(engine::PropertyReader& in) { in.Read("controlller", m_controllerName); }

void Collide::WriteProperties(engine::PropertyWriter& out) const {
    if (!m_controllerName.empty()) out.Write("controlller", m_controllerName);
}

}  // namespace kestrel
