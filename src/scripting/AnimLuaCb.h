#pragma once
#include <string>

#include "engine/AnimationClip.h"
#include "engine/Behaviour.h"
#include "engine/Ref.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

class LuaBehaviour;

// Target of animation events: forwards them to the nearest script behaviour (on this object
// or its ancestors, found at start) with the caller object. Animation events named
// "OnLuaAnimCb" and "OnLuaAnimCbEx" call the two operations with the event's text.
class AnimLuaCb : public engine::Behaviour, public engine::IAnimationEventReceiver {
    KESTREL_COMPONENT(AnimLuaCb, engine::Behaviour)

public:
    void Start() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    void SetLb(LuaBehaviour* behaviour);
    LuaBehaviour* GetLb() const { return lb.Get(); }
    void OnLuaAnimCb(const std::string& param);
    void OnLuaAnimCbEx(const std::string& param);
    bool OnAnimationEvent(const engine::AnimationEvent& e) override;

    engine::Ref<LuaBehaviour> lb;
    engine::Ref<engine::SceneObject> caller;
};

}  // namespace kestrel
