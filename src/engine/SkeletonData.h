#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Asset.h"

namespace engine {

// What the skeletal animation layer knows of a skeleton: its named animations, each with the
// length of one pass and how many passes a play of it makes by default (0: for ever). Bones
// and meshes are the renderer's business; the layer keeps time, queues and events.
class SkeletonData : public Asset {
public:
    struct AnimationInfo {
        std::string name;
        float duration = 0;  // seconds of one pass
        int playTimes = 0;   // passes a play with the default count makes; 0: for ever
    };

    SkeletonData() = default;
    explicit SkeletonData(std::string name) { SetName(std::move(name)); }
    const char* AssetTypeName() const override { return "SkeletonData"; }

    // Adds or replaces an animation. A negative duration counts as 0.
    void AddAnimation(std::string name, float duration, int playTimes = 0);
    const AnimationInfo* FindAnimation(const std::string& name) const;
    const std::vector<AnimationInfo>& Animations() const { return m_animations; }

    // Seconds over which a new animation on a busy track blends in from the one it replaces.
    float defaultMix = 0;

private:
    std::vector<AnimationInfo> m_animations;
};

}  // namespace engine
