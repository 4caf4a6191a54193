#pragma once
#include <string>

#include "engine/AnimationClip.h"
#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "engine/SkeletonGraphic.h"

namespace kestrel {

// Text commands for a UI skeleton, for scene content such as animation events: DoAnimEvent
// takes "play;track;name;loop", "add;track;name;loop;delay", "timescale;scale" and
// "emptyanim;track;seconds". An animation event named "DoAnimEvent" runs its text the same way.
// Every operation does nothing while skeleton is not set.
class SkeletonAnim : public engine::Behaviour, public engine::PrefabSerializable, public engine::IAnimationEventReceiver {
    KESTREL_COMPONENT(SkeletonAnim, engine::Behaviour)
public:
    // A prefab names its object by path below this one; by default the skeleton on this object.
    engine::Ref<engine::SkeletonGraphic> skeleton;

    void Play(int index, const std::string& name, bool loop);
    void Add(int index, const std::string& name, bool loop, float delay);
    void TimeScale(float s);
    void EmptyAnim(int index, float du);
    void DoAnimEvent(const std::string& param);

    bool OnAnimationEvent(const engine::AnimationEvent& e) override;
    void Awake() override;
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    std::string m_skeletonPath;
};

}  // namespace kestrel
