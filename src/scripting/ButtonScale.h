#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "engine/PrefabProperties.h"
#include "engine/Vector3.h"

namespace kestrel {

// Press feedback by scaling: a press scales the target to pressScale, a click or the pointer
// leaving restores normalScale (a release alone does not). `target` is a path below this
// object; empty means the object itself.
class ButtonScale : public engine::Behaviour,
                    public engine::PrefabSerializable,
                    public engine::IPointerDownHandler,
                    public engine::IPointerClickHandler,
                    public engine::IPointerExitHandler {
    KESTREL_COMPONENT(ButtonScale, engine::Behaviour)

public:
    std::string target;
    engine::Vector3 pressScale{1.05f, 1.05f, 1.05f};
    engine::Vector3 normalScale{1, 1, 1};

    engine::SceneObject* GetTarget() const;
    void OnPointerDown(engine::PointerEventData&) override { Scale(pressScale); }
    void OnPointerClick(engine::PointerEventData&) override { Scale(normalScale); }
    void OnPointerExit(engine::PointerEventData&) override { Scale(normalScale); }
    unsigned WantedFrameSteps() const override { return eNone; }

    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    void Scale(engine::Vector3 s);
};

}  // namespace kestrel
