#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "engine/PrefabProperties.h"
#include "engine/UiEvent.h"

namespace engine {

// A UI scroll view: its own rectangle is the viewport, `content` names the child (a path
// below this object) that moves inside it. Dragging or the scroll wheel moves the content
// along the enabled axes, kept within the viewport (no elastic overshoot). The normalised
// position is (0, 0) with the content's bottom-left corner in the viewport's and (1, 1) with
// its top-right corner in the viewport's; an axis on which the content is not larger than the
// viewport reads 0 and does not move.
class ScrollRect : public Behaviour,
                   public PrefabSerializable,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler,
                   public IScrollHandler,
                   public IInitializePotentialDragHandler {
    KESTREL_COMPONENT(ScrollRect, Behaviour)
public:
    std::string content;
    bool horizontal = true;
    bool vertical = true;
    float scrollSensitivity = 1;

    SceneObject* GetContent() const;
    Vector2 GetNormalizedPosition() const;
    // Moves the content; runs the value-changed listeners when the position changes.
    void SetNormalizedPosition(Vector2 position);
    UiEvent<Vector2>& OnValueChanged() { return m_onValueChanged; }

    void OnInitializePotentialDrag(PointerEventData&) override {}
    void OnBeginDrag(PointerEventData&) override { m_bDragging = true; }
    void OnDrag(PointerEventData& e) override;
    void OnEndDrag(PointerEventData&) override { m_bDragging = false; }
    void OnScroll(PointerEventData& e) override;
    bool IsDragging() const { return m_bDragging; }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }

private:
    void MoveBy(Vector2 delta);
    bool m_bDragging = false;
    UiEvent<Vector2> m_onValueChanged;
};

}  // namespace engine
