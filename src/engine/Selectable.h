#pragma once
#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "engine/PrefabProperties.h"
#include "engine/Vector3.h"

namespace engine {

// Base of the UI elements the player operates (buttons, sliders): whether they accept input,
// and the state they show. A press on one is taken by it (not by a handler further up the tree).
//
// State: disabled while not interactable; pressed while a press that began on it is held and
// the pointer is over it; highlighted while the pointer is over it; normal otherwise. With the
// colour-tint transition (the default) a renderer multiplies the colour of the graphics on the
// selectable's own object by the state's colour; the scene itself never changes with the state.
class Selectable : public Behaviour,
                   public PrefabSerializable,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler {
    KESTREL_COMPONENT(Selectable, Behaviour)
public:
    enum class State { eNormal, eHighlighted, ePressed, eDisabled };
    enum class Transition { eNone, eColorTint };

    bool interactable = true;
    Transition transition = Transition::eColorTint;
    // The tint of each state (prefab keys "normalColor", "highlightedColor", "pressedColor",
    // "disabledColor").
    Color normalColor{1, 1, 1, 1};
    Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
    Color pressedColor{0.78f, 0.78f, 0.78f, 1};
    Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};

    // Active, enabled and interactable.
    bool IsInteractable() const { return interactable && IsActiveAndEnabled(); }
    State GetState() const;
    // The tint of the current state (white without the colour-tint transition).
    Color GetStateTint() const;

    // Subclasses that handle these call them too: they keep the state.
    void OnPointerDown(PointerEventData&) override { m_bPressed = true; }
    void OnPointerUp(PointerEventData&) override { m_bPressed = false; }
    void OnPointerEnter(PointerEventData&) override { m_bPointerInside = true; }
    void OnPointerExit(PointerEventData&) override { m_bPointerInside = false; }
    void OnDisable() override { m_bPressed = m_bPointerInside = false; }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }

private:
    bool m_bPressed = false;
    bool m_bPointerInside = false;
};

}  // namespace engine
