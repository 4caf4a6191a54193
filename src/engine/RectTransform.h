#pragma once
#include "engine/Component.h"
#include "engine/PrefabProperties.h"
#include "engine/Vector3.h"

namespace engine {

// The layout rectangle of a UI element, as plain data: anchors and pivot in parent-relative
// fractions, position and size in UI units. The headless engine lays nothing out; a real
// renderer reads these.
class RectTransform : public Component, public PrefabSerializable {
    KESTREL_COMPONENT(RectTransform, Component)
public:
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 anchoredPosition;
    Vector2 sizeDelta{100, 100};
    Vector2 pivot{0.5f, 0.5f};

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace engine
