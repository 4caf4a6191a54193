#pragma once
#include <memory>

#include "engine/Graphic.h"
#include "engine/Texture2D.h"

namespace engine {

// A UI image drawn straight from a texture: uvRect is the part of the texture shown, in
// fractions of its size (0, 0, 1, 1 is all of it).
class RawImage : public Graphic {
    KESTREL_COMPONENT(RawImage, Graphic)
public:
    std::shared_ptr<Texture2D> texture;
    Rect uvRect{0, 0, 1, 1};

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
};

}  // namespace engine
