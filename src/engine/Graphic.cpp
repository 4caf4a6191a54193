#include "engine/Graphic.h"

namespace engine {

void Graphic::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const Graphic*>(&source)) {
        color = s->color;
        raycastTarget = s->raycastTarget;
    }
}

void Graphic::ReadProperties(PropertyReader& in) {
    in.Read("color", color);
    in.Read("raycastTarget", raycastTarget);
}

void Graphic::WriteProperties(PropertyWriter& out) const {
    out.Write("color", color);
    out.Write("raycastTarget", raycastTarget);
}

}  // namespace engine
