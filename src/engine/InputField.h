#pragma once
#include <string>

#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/Text.h"
#include "engine/UiEvent.h"

namespace engine {

// A UI text input field. Selecting it (a press on it) focuses it; typed text (TypeText, from
// the host's input or a test) is appended while it is focused, interactable and not read-only,
// up to characterLimit characters (0: no limit), and backspace takes the last one off. Losing
// the selection ends the edit.
//
// What it shows: the text is mirrored into the Text at textComponent (a path below the field,
// "Text" by default) whenever it changes, and the graphic at placeholder ("Placeholder") is
// enabled only while the text is empty. Either may be missing.
class InputField : public Selectable, public ISelectHandler, public IDeselectHandler {
    KESTREL_COMPONENT(InputField, Selectable)
public:
    const std::string& GetText() const { return m_text; }
    // Runs the value-changed listeners when the text changes (cut to the limit first).
    void SetText(std::string text);
    void SetTextWithoutNotify(std::string text);
    // Appends typed text as the player would; returns whether the field took it.
    bool TypeText(const std::string& text);
    // The backspace key: removes the last character (a UTF-8 code point) under the same
    // conditions as typing; returns whether one went.
    bool DeleteBackward();

    int characterLimit = 0;
    bool readOnly = false;
    std::string textComponent = "Text";
    std::string placeholder = "Placeholder";
    // The Text that shows the field's text, or null.
    Text* GetTextComponent() const;
    bool IsFocused() const { return m_bFocused; }
    void ActivateInputField() { m_bFocused = IsInteractable(); }
    void DeactivateInputField();

    UiEvent<std::string>& OnValueChanged() { return m_onValueChanged; }
    UiEvent<std::string>& OnEndEdit() { return m_onEndEdit; }

    void Start() override { ShowText(); }
    void OnSelect(PointerEventData&) override { ActivateInputField(); }
    void OnDeselect(PointerEventData&) override { DeactivateInputField(); }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    std::string Limit(std::string text) const;
    void ShowText();
    std::string m_text;
    bool m_bFocused = false;
    UiEvent<std::string> m_onValueChanged, m_onEndEdit;
};

}  // namespace engine
