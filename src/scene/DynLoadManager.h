#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Animator.h"
#include "engine/Component.h"
#include "engine/Sprite.h"

namespace kestrel {

// Holds assets that a scene loads at run time (sprites, clips, state machines) so that its
// helpers can name them: scene components that a prefab gives asset names to (AimManager's
// clips, Collide's controlller) look the names up among the live DynLoadManagers, the most
// recently created first.
class DynLoadManager : public engine::Component {
    KESTREL_COMPONENT(DynLoadManager, engine::Component)
public:
    std::vector<std::shared_ptr<engine::Sprite>> Sprites;
    std::vector<std::shared_ptr<engine::AnimationClip>> AnimClips;
    std::vector<std::shared_ptr<engine::RuntimeAnimatorController>> AnimCtls;

    static std::shared_ptr<engine::Sprite> FindSprite(const std::string& name);
    static std::shared_ptr<engine::AnimationClip> FindAnimClip(const std::string& name);
    static std::shared_ptr<engine::RuntimeAnimatorController> FindAnimCtl(const std::string& name);

    DynLoadManager();
    ~DynLoadManager() override;
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;
};

}  // namespace kestrel
