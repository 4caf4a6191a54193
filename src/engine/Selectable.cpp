/*
 * Works out the state a selectable shows from its current flags, and moves its settings between
 * copies and prefabs. GetState combines interactability with the press and hover flags kept by the
 * pointer handlers, and GetStateTint turns the result into a colour. Nothing is cached, so a
 * changed flag takes effect at the next query.
 */
#include "engine/Selectable.h"

#include <array>

namespace engine {

namespace {
constexpr std::array<std::pair<const char*, Selectable::Transition>, 2> kTransitions{{
    {"None", Selectable::Transition::eNone},
    {"ColorTint", Selectable::Transition::eColorTint},
}};
}  // namespace

Selectable::State Selectable::GetState() const {
    // The order sets the priority: disabled hides a press or hover. A held press with the pointer
    // moved off reads as normal, and reads as pressed again if the pointer returns before release.
    if (!IsInteractable()) return State::eDisabled;
    if (m_bPressed && m_bPointerInside) return State::ePressed;
    if (m_bPointerInside) return State::eHighlighted;
    return State::eNormal;
}

Color Selectable::GetStateTint() const {
    if (transition != Transition::eColorTint) return {1, 1, 1, 1};
    switch (GetState()) {
        case State::eHighlighted: return highlightedColor;
        case State::ePressed: return pressedColor;
        case State::eDisabled: return disabledColor;
        case State::eNormal: break;
    }
    return normalColor;
}

void Selectable::CopyFrom(const Component& source) {
    // Settings only: the press and hover flags stay the target's own. A source of another type
    // changes nothing.
    if (auto* s = dynamic_cast<const Selectable*>(&source)) {
        interactable = s->interactable;
        transition = s->transition;
        normalColor = s->normalColor;
        highlightedColor = s->highlightedColor;
        pressedColor = s->pressedColor;
        disabledColor = s->disabledColor;
    }
}

void Selectable::ReadProperties(PropertyReader& in) {
    in.Read("interactable", interactable);
    in.ReadEnum<Transition>("transition", transition, kTransitions);
    in.Read("normalColor", normalColor);
    in.Read("highlightedColor", highlightedColor);
    in.Read("pressedColor", pressedColor);
    in.Read("disabledColor", disabledColor);
}

void Selectable::WriteProperties(PropertyWriter& out) const {
    out.Write("interactable", interactable);
    out.WriteEnum<Transition>("transition", transition, kTransitions);
    out.Write("normalColor", normalColor);
    out.Write("highlightedColor", highlightedColor);
    out.Write("pressedColor", pressedColor);
    out.Write("disabledColor", disabledColor);
}

}  // namespace engine
