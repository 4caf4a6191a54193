#pragma once
#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Vector3.h"

namespace engine {

// Base of the drawn UI elements (texts, images): a colour and whether pointer hits land on it.
class Graphic : public Behaviour, public PrefabSerializable {
    KESTREL_COMPONENT(Graphic, Behaviour)
public:
    Color color;
    bool raycastTarget = true;

    // Whether a pointer at this screen point, inside the graphic's rectangle, hits it (images
    // test their sprite's alpha here).
    virtual bool IsRaycastLocationValid(Vector2 screenPoint, const Rect& rect) const { return true; }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace engine
