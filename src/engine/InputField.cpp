/*
 * Keeps a field's text and the objects that show it in step. Typing and deleting go through
 * SetText, which cuts the text to the limit, stores it, updates the display and then runs the
 * listeners; SetTextWithoutNotify leaves the listeners out. CopyFrom and ReadProperties only fill
 * the fields, and Start shows the text.
 */
#include "engine/InputField.h"

#include "engine/SceneObject.h"

namespace engine {

std::string InputField::Limit(std::string text) const {
    if (characterLimit <= 0) return text;
    // Characters are UTF-8 code points: count the bytes that start one.
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skipping continuation bytes (10xxxxxx) puts the cut in front of a whole character: with
        // a limit of 2, the bytes 61 C3 A9 62 are cut at i = 3, which keeps both bytes of the
        // second character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++count > characterLimit) {
            text.resize(i);
            break;
        }
    }
    return text;
}

Text* InputField::GetTextComponent() const {
    const SceneObject* o = textComponent.empty() ? nullptr : GetSceneObject().Find(textComponent);
    return o ? o->GetComponent<Text>() : nullptr;
}

void InputField::ShowText() {
    if (Text* shown = GetTextComponent(); shown && shown->GetText() != m_text) shown->SetText(m_text);
    if (const SceneObject* o = placeholder.empty() ? nullptr : GetSceneObject().Find(placeholder))
        for (auto* g : o->GetComponents<Graphic>()) g->SetEnabled(m_text.empty());
}

void InputField::SetText(std::string text) {
    text = Limit(std::move(text));
    // Compared after the cut, so typing into a full field runs no listeners, though TypeText still
    // returns true.
    if (text == m_text) return;
    m_text = std::move(text);
    ShowText();
    m_onValueChanged.Invoke(m_text);
}

void InputField::SetTextWithoutNotify(std::string text) {
    m_text = Limit(std::move(text));
    ShowText();
}

bool InputField::TypeText(const std::string& text) {
    if (!m_bFocused || readOnly || !IsInteractable()) return false;
    SetText(m_text + text);
    return true;
}

bool InputField::DeleteBackward() {
    if (!m_bFocused || readOnly || !IsInteractable() || m_text.empty()) return false;
    // Steps back over continuation bytes to the one that starts the last character, so C3 A9 goes
    // as a whole.
    size_t end = m_text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(m_text[end]) & 0xC0) == 0x80) --end;
    SetText(m_text.substr(0, end));
    return true;
}

void InputField::DeactivateInputField() {
    if (!m_bFocused) return;
    // Cleared before the listeners run, so a listener that deactivates the field again does not
    // end the edit twice.
    m_bFocused = false;
    m_onEndEdit.Invoke(m_text);
}

void InputField::CopyFrom(const Component& source) {
    Selectable::CopyFrom(source);
    if (auto* s = dynamic_cast<const InputField*>(&source)) {
        m_text = s->m_text;
        characterLimit = s->characterLimit;
        readOnly = s->readOnly;
        textComponent = s->textComponent;
        placeholder = s->placeholder;
    }
}

void InputField::ReadProperties(PropertyReader& in) {
    Selectable::ReadProperties(in);
    in.Read("text", m_text);
    in.Read("characterLimit", characterLimit);
    in.Read("readOnly", readOnly);
    in.Read("textComponent", textComponent);
    in.Read("placeholder", placeholder);
    // The text is read before its limit, so it can only be cut once both are known.
    m_text = Limit(std::move(m_text));
}

void InputField::WriteProperties(PropertyWriter& out) const {
    Selectable::WriteProperties(out);
    out.Write("text", m_text);
    out.Write("characterLimit", characterLimit);
    out.Write("readOnly", readOnly);
    out.Write("textComponent", textComponent);
    out.Write("placeholder", placeholder);
}

}  // namespace engine
