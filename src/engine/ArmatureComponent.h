#pragma once
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/SkeletonAnimationState.h"

namespace engine {

// A skeleton-animated object in the scene: its armature's data and one animation at a time
// (track 0 of its animation state), advanced with the game clock.
class ArmatureComponent : public Behaviour, public PrefabSerializable {
    KESTREL_COMPONENT(ArmatureComponent, Behaviour)
public:
    // The armature data this component plays; the prefab names it ("armatureName") and it is
    // looked up in the ArmatureFactory when the component wakes.
    void SetSkeletonData(std::shared_ptr<const SkeletonData> data);
    const std::shared_ptr<const SkeletonData>& GetSkeletonData() const { return m_state.GetData(); }
    const std::string& GetArmatureName() const { return m_armatureName; }

    SkeletonAnimationState& GetAnimationState() { return m_state; }
    float GetTimeScale() const { return m_state.timeScale; }
    void SetTimeScale(float s) { m_state.timeScale = s; }

    // Plays an animation from its start: playTimes passes, 0 for ever, -1 the animation's own
    // count. False (with a warning) for an animation the armature does not have.
    bool Play(const std::string& name, int playTimes = -1);
    void Stop() { m_state.ClearTrack(0); }
    bool IsPlaying() const;
    // The animation last started ("" before the first).
    const std::string& GetLastAnimationName() const { return m_lastAnimation; }

    // Ends the armature: nothing plays any more and its object is destroyed at the end of the
    // frame.
    void Dispose();
    bool IsDisposed() const { return m_bDisposed; }

    void Awake() override;
    void Update() override;
    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    SkeletonAnimationState m_state;
    std::string m_armatureName;
    std::string m_lastAnimation;
    bool m_bDisposed = false;
};

// The armature data known by name, and the building of armature objects from it.
class ArmatureFactory {
public:
    static void AddSkeletonData(std::shared_ptr<SkeletonData> data);  // replaces one of the same name
    static std::shared_ptr<SkeletonData> GetSkeletonData(const std::string& name);
    static void RemoveSkeletonData(const std::string& name);
    static void Clear();
    // A new object named after the armature (under parent, or a root) with an armature
    // component playing nothing yet; null, with a warning, for an unknown armature.
    static ArmatureComponent* BuildArmatureComponent(const std::string& armatureName, SceneObject* parent = nullptr);
};

}  // namespace engine
