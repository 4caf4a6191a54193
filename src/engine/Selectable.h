#pragma once
#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "engine/PrefabProperties.h"

namespace engine {

// Base of the UI elements the player operates (buttons, sliders): whether they accept input.
// A press on one is taken by it (not by a handler further up the tree).
class Selectable : public Behaviour, public PrefabSerializable, public IPointerDownHandler, public IPointerUpHandler {
    KESTREL_COMPONENT(Selectable, Behaviour)
public:
    bool interactable = true;
    // Active, enabled and interactable.
    bool IsInteractable() const { return interactable && IsActiveAndEnabled(); }

    void OnPointerDown(PointerEventData&) override {}
    void OnPointerUp(PointerEventData&) override {}

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace engine
