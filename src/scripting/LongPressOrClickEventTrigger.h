#pragma once
#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "engine/PrefabProperties.h"
#include "engine/UiEvent.h"

namespace kestrel {

// Long press or click, for UI objects without scripts: a press held longer than
// durationThreshold seconds of game time raises onLongPress once, and that press then gives no
// click; a shorter press released on the object raises onClick.
class LongPressOrClickEventTrigger : public engine::Behaviour,
                                     public engine::PrefabSerializable,
                                     public engine::IPointerDownHandler,
                                     public engine::IPointerUpHandler,
                                     public engine::IPointerExitHandler,
                                     public engine::IPointerClickHandler {
    KESTREL_COMPONENT(LongPressOrClickEventTrigger, engine::Behaviour)

public:
    float durationThreshold = 1;
    engine::UiEvent<> onLongPress;
    engine::UiEvent<> onClick;
    bool isPointerDown = false;
    bool longPressTriggered = false;
    float timePressStarted = 0;

    void OnPointerDown(engine::PointerEventData&) override;
    void OnPointerUp(engine::PointerEventData&) override { isPointerDown = false; }
    void OnPointerExit(engine::PointerEventData&) override { isPointerDown = false; }
    void OnPointerClick(engine::PointerEventData&) override;
    void Update() override;

    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override { in.Read("durationThreshold", durationThreshold); }
    void WriteProperties(engine::PropertyWriter& out) const override { out.Write("durationThreshold", durationThreshold); }
};

}  // namespace kestrel
