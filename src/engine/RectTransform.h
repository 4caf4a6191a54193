#pragma once
#include "engine/Component.h"
#include "engine/PrefabProperties.h"
#include "engine/Vector3.h"

namespace engine {

// The layout rectangle of a UI element: anchors and pivot in parent-relative fractions,
// position and size in UI units (screen pixels). The headless engine draws nothing; the
// pointer raycast and the scroll views read the rectangles.
class RectTransform : public Component, public PrefabSerializable {
    KESTREL_COMPONENT(RectTransform, Component)
public:
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 anchoredPosition;
    Vector2 sizeDelta{100, 100};
    Vector2 pivot{0.5f, 0.5f};

    // The element's rectangle on the screen (pixels, origin bottom left). The parent rectangle
    // is that of the nearest ancestor, or the screen for a root; an object without a
    // RectTransform takes its parent's rectangle. The anchors span a part of the parent
    // rectangle, sizeDelta adds to that span, and the pivot sits at the anchors' pivot point
    // moved by anchoredPosition plus the object's local position (x, y). Scale and rotation
    // do not change it.
    Rect GetScreenRect() const;
    static Rect ScreenRectOf(const SceneObject& object);

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace engine
