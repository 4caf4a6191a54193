#include "engine/RawImage.h"

namespace engine {

void RawImage::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    if (auto* s = dynamic_cast<const RawImage*>(&source)) {
        texture = s->texture;
        uvRect = s->uvRect;
    }
}

void RawImage::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.Read("uvRect", uvRect);
}

void RawImage::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    out.Write("uvRect", uvRect);
}

}  // namespace engine
