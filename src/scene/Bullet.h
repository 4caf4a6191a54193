#pragma once
#include <string>

#include "engine/ArmatureComponent.h"
#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "engine/Vector3.h"

namespace kestrel {

// A projectile drawn with an armature, flying in a straight line, with an optional trail or
// muzzle effect built beside it and mirrored at random.
//
// Speed is a distance per reference frame of 1/30 s of game time: each frame moves the bullet
// by that step times the frame's game time × 30, so a bullet crosses the screen in the same
// time at 30 and at 60 frames per second (and at 30 frames per second it steps exactly the
// given speed each frame). The ±7 bounds are tested once per frame.
class Bullet : public engine::Behaviour {
    KESTREL_COMPONENT(Bullet, engine::Behaviour)
public:
    static constexpr float kReferenceFrameRate = 30;

    // Starts the bullet: direction radian (positive turns downwards, the screen's y axis being
    // flipped), speed per reference frame, and the armature of its effect ("" for none).
    void Init(const std::string& effectArmatureName, float radian, float speed);

    engine::Vector3 GetSpeed() const { return _speed; }
    engine::ArmatureComponent* GetArmature() const { return _armatureComponent.Get(); }
    engine::ArmatureComponent* GetEffect() const { return _effectComponent.Get(); }

    void Awake() override;
    void Update() override;

private:
    engine::Ref<engine::ArmatureComponent> _armatureComponent;
    engine::Ref<engine::ArmatureComponent> _effectComponent;
    engine::Vector3 _speed;
};

}  // namespace kestrel
