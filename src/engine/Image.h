#pragma once
#include <memory>
#include <string>

#include "engine/Graphic.h"
#include "engine/Sprite.h"

namespace engine {

// A UI image: a sprite tinted with the graphic's colour.
class Image : public Graphic {
    KESTREL_COMPONENT(Image, Graphic)
public:
    const std::shared_ptr<Sprite>& GetSprite() const { return m_sprite; }
    // The sprite's name as the prefab gave it; kept even when the sprite could not be resolved.
    const std::string& GetSpriteName() const { return m_spriteName; }
    void SetSprite(std::shared_ptr<Sprite> sprite);
    // Sizes the object's RectTransform to the sprite's rectangle in pixels (nothing without a
    // sprite or a RectTransform).
    void SetNativeSize();

    // Pointer hits count only where the sprite's alpha is at least this (0: everywhere). The
    // alpha is read from the pixels of the sprite's texture (SetPixels32); a texture without
    // pixels counts as opaque.
    float alphaHitTestMinimumThreshold = 0;
    bool IsRaycastLocationValid(Vector2 screenPoint, const Rect& rect) const override;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    std::shared_ptr<Sprite> m_sprite;
    std::string m_spriteName;
};

}  // namespace engine
