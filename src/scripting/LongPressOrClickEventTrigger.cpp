/*
 * Times a press by polling: pointer down records the start, Update raises the long press, and the
 * click handler stays silent once that has happened.
 */
#include "scripting/LongPressOrClickEventTrigger.h"

#include "engine/Time.h"

namespace kestrel {

void LongPressOrClickEventTrigger::OnPointerDown(engine::PointerEventData&) {
    isPointerDown = true;
    longPressTriggered = false;
    timePressStarted = float(engine::Time::GetTime());
}

void LongPressOrClickEventTrigger::OnPointerClick(engine::PointerEventData&) {
    if (!longPressTriggered) onClick.Invoke();
}

void LongPressOrClickEventTrigger::Update() {
    if (!isPointerDown || longPressTriggered) return;
    // Strictly greater: with a threshold of 1, a press at 10.0 fires on the first update past
    // 11.0.
    if (float(engine::Time::GetTime()) - timePressStarted > durationThreshold) {
        longPressTriggered = true;
        onLongPress.Invoke();
    }
}

void LongPressOrClickEventTrigger::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const LongPressOrClickEventTrigger*>(&source)) durationThreshold = s->durationThreshold;
}

}  // namespace kestrel
