#pragma once
#include <vector>

#include "engine/Behaviour.h"
#include "engine/PointerEventData.h"
#include "engine/PrefabProperties.h"

namespace engine {

// Finds what a pointer hits for the event system. Every active and enabled raycaster in the
// scene is asked; their hits are ordered by sortingOrder, then by scene order of the
// raycasters (later on top), then by each raycaster's own depth.
class BaseRaycaster : public Behaviour {
    KESTREL_COMPONENT(BaseRaycaster, Behaviour)
public:
    // Appends the hits at the event's position. A raycaster may map the event's position
    // first (a UI drawn into part of the screen); the event keeps the mapped position.
    virtual void Raycast(PointerEventData& e, std::vector<RaycastResult>& out) {}
    int sortingOrder = 0;
    unsigned WantedFrameSteps() const override { return eNone; }
};

// The standard UI hit test over the raycaster's subtree: every active, enabled graphic with
// raycastTarget set whose screen rectangle holds the point and that accepts the point
// (IsRaycastLocationValid). Later objects in the tree are drawn on top of earlier ones;
// children on top of their parents. A subtree with a raycaster of its own is left to it.
class GraphicRaycaster : public BaseRaycaster, public PrefabSerializable {
    KESTREL_COMPONENT(GraphicRaycaster, BaseRaycaster)
public:
    void Raycast(PointerEventData& e, std::vector<RaycastResult>& out) override;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
};

}  // namespace engine
