#pragma once
#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/UiEvent.h"

namespace engine {

// A UI check box: on or off; a pointer click flips it when it is interactable.
class Toggle : public Selectable, public IPointerClickHandler {
    KESTREL_COMPONENT(Toggle, Selectable)
public:
    bool GetIsOn() const { return m_bIsOn; }
    // Runs the value-changed listeners when the state changes.
    void SetIsOn(bool bOn);
    void SetIsOnWithoutNotify(bool bOn) { m_bIsOn = bOn; }
    UiEvent<bool>& OnValueChanged() { return m_onValueChanged; }

    void OnPointerClick(PointerEventData&) override {
        if (IsInteractable()) SetIsOn(!m_bIsOn);
    }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    bool m_bIsOn = true;
    UiEvent<bool> m_onValueChanged;
};

}  // namespace engine
