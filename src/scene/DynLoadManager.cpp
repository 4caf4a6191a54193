/*
 * Answers name lookups from a list of the live DynLoadManagers, walked from the newest to the
 * oldest. Constructor and destructor keep that list, so a manager takes part from its creation,
 * even while its asset lists are still empty. The three Find functions share one template and
 * differ in the member list they pass to it.
 */
#include "scene/DynLoadManager.h"

#include <algorithm>

namespace kestrel {

namespace {
std::vector<DynLoadManager*>& Live() {
    static std::vector<DynLoadManager*> live;  // main thread only
    return live;
}

template <class T>
std::shared_ptr<T> FindIn(std::vector<std::shared_ptr<T>> DynLoadManager::*list, const std::string& name) {
    auto& live = Live();
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        // A destroyed manager stays in the list until its destructor runs, so its assets must be
        // skipped here.
        if ((*it)->IsDestroyed()) continue;
        for (auto& asset : (*it)->*list)
            if (asset && asset->GetName() == name) return asset;
    }
    return nullptr;
}
}  // namespace

DynLoadManager::DynLoadManager() { Live().push_back(this); }
DynLoadManager::~DynLoadManager() { std::erase(Live(), this); }

std::shared_ptr<engine::Sprite> DynLoadManager::FindSprite(const std::string& name) { return FindIn(&DynLoadManager::Sprites, name); }
std::shared_ptr<engine::AnimationClip> DynLoadManager::FindAnimClip(const std::string& name) {
    return FindIn(&DynLoadManager::AnimClips, name);
}
std::shared_ptr<engine::RuntimeAnimatorController> DynLoadManager::FindAnimCtl(const std::string& name) {
    return FindIn(&DynLoadManager::AnimCtls, name);
}

void DynLoadManager::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const DynLoadManager*>(&source)) {
        // Copies pointers: both managers then share the same assets.
        Sprites = s->Sprites;
        AnimClips = s->AnimClips;
        AnimCtls = s->AnimCtls;
    }
}

}  // namespace kestrel
