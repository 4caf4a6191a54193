#pragma once
#include <memory>
#include <string>

#include "engine/Graphic.h"
#include "engine/SkeletonAnimationState.h"

namespace engine {

// A skeleton drawn in the UI, driven through its animation state's numbered tracks (queued and
// empty animations, a time scale), advanced with the game clock.
class SkeletonGraphic : public Graphic {
    KESTREL_COMPONENT(SkeletonGraphic, Graphic)
public:
    // The skeleton data; the prefab names it ("skeletonDataName") and it is looked up in the
    // ArmatureFactory when the component wakes.
    void SetSkeletonData(std::shared_ptr<const SkeletonData> data);
    const std::string& GetSkeletonDataName() const { return m_dataName; }
    SkeletonAnimationState& GetAnimationState() { return m_state; }
    float GetTimeScale() const { return m_state.timeScale; }
    void SetTimeScale(float s) { m_state.timeScale = s; }

    void Awake() override;
    void Update() override;
    unsigned WantedFrameSteps() const override { return eUpdate; }
    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    SkeletonAnimationState m_state;
    std::string m_dataName;
};

}  // namespace engine
