#pragma once
#include <memory>
#include <vector>

#include "engine/AnimationCurve.h"
#include "engine/Component.h"

namespace kestrel {

// A list of curves kept on a scene object for the scripts, which evaluate them (easing tables,
// speed profiles). GetCurve takes a 0-based index; outside the list it answers nil.
class AnimcurveListWrapper : public engine::Component {
    KESTREL_COMPONENT(AnimcurveListWrapper, engine::Component)
public:
    std::vector<std::shared_ptr<engine::AnimationCurve>> curves;

    std::shared_ptr<engine::AnimationCurve> GetCurve(int index) const;
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;
};

}  // namespace kestrel
