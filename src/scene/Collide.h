#pragma once
#include <memory>
#include <string>

#include "engine/Animator.h"
#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"

namespace kestrel {

// Fits every fish template below "root/prefab" with an Animator at its "swim" child, playing
// a copy of controlller in which the clip "fish12_die" is replaced by the fish's own clip from
// the AimManager at "root/AnimMgr" (found by the template's name). Each template's "die"
// child is hidden. Runs once, at start.
class Collide : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(Collide, engine::Behaviour)
public:
    static constexpr const char* kDieClipName = "fish12_die";

    // The base state machine. A prefab names it ("controlller") and it is then found among the
    // controllers of the live DynLoadManagers.
    std::shared_ptr<engine::AnimatorController> controlller;

    void Start() override;
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    std::string m_controllerName;
};

}  // namespace kestrel
