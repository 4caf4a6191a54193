#pragma once
#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/UiEvent.h"

#include <string>

namespace engine {

// A UI check box: on or off; a pointer click flips it when it is interactable. Its check mark
// (`graphic`, the path of a child, by default "Background/Checkmark") has its graphics enabled
// while it is on and disabled while off; a path that names no object is left alone.
class Toggle : public Selectable, public IPointerClickHandler {
    KESTREL_COMPONENT(Toggle, Selectable)
public:
    bool GetIsOn() const { return m_bIsOn; }
    // Runs the value-changed listeners when the state changes.
    void SetIsOn(bool bOn);
    void SetIsOnWithoutNotify(bool bOn) {
        m_bIsOn = bOn;
        ShowState();
    }
    UiEvent<bool>& OnValueChanged() { return m_onValueChanged; }

    void OnPointerClick(PointerEventData&) override {
        if (IsInteractable()) SetIsOn(!m_bIsOn);
    }

    std::string graphic = "Background/Checkmark";

    void Start() override { ShowState(); }
    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    void ShowState();
    bool m_bIsOn = true;
    UiEvent<bool> m_onValueChanged;
};

}  // namespace engine
