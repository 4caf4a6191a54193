/*
 * Keeps a sprite together with its name and turns its pixel size and pivot into a rectangle in
 * world units. The name is what gets saved; reading fills both the name and the sprite from it.
 */
#include "engine/SpriteRenderer.h"

namespace engine {

void SpriteRenderer::SetSprite(std::shared_ptr<Sprite> sprite) {
    m_sprite = std::move(sprite);
    m_spriteName = m_sprite ? m_sprite->GetName() : std::string();
}

Rect SpriteRenderer::GetLocalBounds() const {
    // Without this check a zero scale would divide by zero below.
    if (!m_sprite || m_sprite->GetPixelsPerUnit() <= 0) return {};
    const float ppu = m_sprite->GetPixelsPerUnit();
    const float w = m_sprite->GetWidth() / ppu, h = m_sprite->GetHeight() / ppu;
    const Vector2 pivot = m_sprite->GetPivot();
    // A 200 x 100 sprite at 100 pixels per unit with pivot (0.5, 0.5) gives {-1, -0.5, 2, 1}.
    return {-pivot.x * w, -pivot.y * h, w, h};
}

void SpriteRenderer::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const SpriteRenderer*>(&source)) {
        color = s->color;
        flipX = s->flipX;
        flipY = s->flipY;
        sortingOrder = s->sortingOrder;
        m_sprite = s->m_sprite;
        m_spriteName = s->m_spriteName;
    }
}

void SpriteRenderer::ReadProperties(PropertyReader& in) {
    in.ReadSprite("sprite", m_sprite, m_spriteName);
    in.Read("color", color);
    in.Read("flipX", flipX);
    in.Read("flipY", flipY);
    in.Read("sortingOrder", sortingOrder);
}

void SpriteRenderer::WriteProperties(PropertyWriter& out) const {
    if (!m_spriteName.empty()) out.Write("sprite", m_spriteName);
    out.Write("color", color);
    out.Write("flipX", flipX);
    out.Write("flipY", flipY);
    out.Write("sortingOrder", sortingOrder);
}

}  // namespace engine
