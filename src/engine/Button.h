#pragma once
#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/UiEvent.h"

namespace engine {

// A UI button. Its click listeners are runtime state: instantiating a tree does not copy them.
// A pointer click on it (the event system) clicks it.
class Button : public Selectable, public IPointerClickHandler {
    KESTREL_COMPONENT(Button, Selectable)
public:
    UiEvent<>& OnClick() { return m_onClick; }

    // A click by the player (the host's input, or a test): runs the listeners when the button
    // is interactable. Returns whether it did.
    bool Click();
    void OnPointerClick(PointerEventData&) override { Click(); }

private:
    UiEvent<> m_onClick;
};

}  // namespace engine
