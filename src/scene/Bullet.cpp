/*
 * Launches a bullet and ends it at the edge of the field. Awake finds the armature, Init sets
 * velocity, rotation and the optional effect, and Update adds the scaled velocity until a bound is
 * crossed, then disposes of both armatures. Init reads the armature's time scale, so Awake has to
 * come first for it to count.
 */
#include "scene/Bullet.h"

#include <cmath>
#include <numbers>

#include "engine/Random.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"

namespace kestrel {

namespace {
constexpr float kDegrees = 180 / std::numbers::pi_v<float>;
constexpr float kBound = 7;
}  // namespace

void Bullet::Awake() { _armatureComponent = GetSceneObject().GetComponent<engine::ArmatureComponent>(); }

void Bullet::Init(const std::string& effectArmatureName, float radian, float speed) {
    engine::ArmatureComponent* armature = _armatureComponent.Get();
    const float ts = armature ? armature->GetTimeScale() : 1;
    // The time scale is multiplied in once, so changing it later does not alter the flight. Speed
    // 0.2 at radian 0 and scale 1 gives (0.2, 0, 0).
    _speed = {std::cos(radian) * speed * ts, -(std::sin(radian) * speed * ts), 0};
    engine::Transform& tr = GetSceneObject().GetTransform();
    tr.localEulerAngles.z = -radian * kDegrees;
    if (armature) armature->Play("idle", -1);
    if (effectArmatureName.empty()) return;
    engine::ArmatureComponent* effect = engine::ArmatureFactory::BuildArmatureComponent(effectArmatureName);
    if (!effect) return;
    effect->SetTimeScale(ts);
    engine::Transform& et = effect->GetSceneObject().GetTransform();
    et.localPosition = tr.localPosition;
    const float r1 = engine::Random::Range(0.0f, 1.0f);
    const float r2 = engine::Random::Range(1.0f, 2.0f);
    const float r3 = engine::Random::Range(1.0f, 1.5f);
    if (r1 < 0.5f) et.localEulerAngles = {180, et.localEulerAngles.y, radian * kDegrees};
    else et.localEulerAngles = {et.localEulerAngles.x, et.localEulerAngles.y, -radian * kDegrees};
    et.localScale = {r2, r3, et.localScale.z};
    effect->Play("idle", -1);
    _effectComponent = effect;
}

void Bullet::Update() {
    engine::ArmatureComponent* armature = _armatureComponent.Get();
    // Once the armature is disposed, the bullet neither moves nor disposes again.
    if (!armature || armature->IsDisposed()) return;
    engine::Vector3& p = GetSceneObject().GetTransform().localPosition;
    p = p + _speed * float(engine::Time::GetDeltaTime() * kReferenceFrameRate);
    if (p.x < -kBound || p.x > kBound || p.y < -kBound || p.y > kBound) {
        armature->Dispose();
        if (auto* effect = _effectComponent.Get()) effect->Dispose();
    }
}

}  // namespace kestrel
