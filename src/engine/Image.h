#pragma once
#include <memory>
#include <string>

#include "engine/Graphic.h"
#include "engine/Sprite.h"

namespace engine {

// A UI image: a sprite tinted with the graphic's colour.
//
// Geometry by type: eSimple one quad over the rectangle with the sprite's part of its texture;
// eSliced nine quads, the sprite's borders (Sprite::GetBorder, in pixels = UI units, scaled
// down together when the rectangle is smaller than two borders) unstretched and the centre
// only with fillCenter; eTiled the sprite repeated at its own size from the bottom-left
// corner, the last row and column cut (with their uv); eFilled a part of the rectangle, by
// fillAmount (0..1): eHorizontal from the left (fillOrigin 0) or right (1), eVertical from the
// bottom (0) or top (1), as a quad; the radial methods as a fan of triangles around the centre
// (eRadial360; fillOrigin 0 bottom, 1 right, 2 top, 3 left), the middle of an edge (eRadial180;
// 0 bottom, 1 left, 2 top, 3 right) or a corner (eRadial90; 0 bottom-left, 1 top-left,
// 2 top-right, 3 bottom-right), sweeping clockwise when fillClockwise. Without a sprite the
// image is drawn plain white (tinted) over the same shapes.
class Image : public Graphic {
    KESTREL_COMPONENT(Image, Graphic)
public:
    enum class Type { eSimple, eSliced, eTiled, eFilled };
    enum class FillMethod { eHorizontal, eVertical, eRadial90, eRadial180, eRadial360 };

    const std::shared_ptr<Sprite>& GetSprite() const { return m_sprite; }
    // The sprite's name as the prefab gave it; kept even when the sprite could not be resolved.
    const std::string& GetSpriteName() const { return m_spriteName; }
    void SetSprite(std::shared_ptr<Sprite> sprite);
    // Sizes the object's RectTransform to the sprite's rectangle in pixels (nothing without a
    // sprite or a RectTransform).
    void SetNativeSize();

    Type type = Type::eSimple;
    FillMethod fillMethod = FillMethod::eRadial360;
    int fillOrigin = 0;
    float fillAmount = 1;
    bool fillClockwise = true;
    bool fillCenter = true;

    // Pointer hits count only where the sprite's alpha is at least this (0: everywhere). The
    // alpha is read from the pixels of the sprite's texture (SetPixels32); a texture without
    // pixels counts as opaque.
    float alphaHitTestMinimumThreshold = 0;
    bool IsRaycastLocationValid(Vector2 screenPoint, const Rect& rect) const override;
    std::shared_ptr<Texture2D> GetMainTexture() const override;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

protected:
    void OnPopulateMesh(UiMesh& mesh, const Rect& localRect) override;
    bool ContentChanged() const override;
    void RememberContent() override;

private:
    struct Shape {
        Type type;
        FillMethod fillMethod;
        int fillOrigin;
        float fillAmount;
        bool fillClockwise, fillCenter;
        const Sprite* sprite;
        Rect spriteRect;
        Sprite::Border border;
        bool operator==(const Shape&) const = default;
    };
    Shape CurrentShape() const;
    std::shared_ptr<Sprite> m_sprite;
    std::string m_spriteName;
    Shape m_builtShape{};
};

}  // namespace engine
