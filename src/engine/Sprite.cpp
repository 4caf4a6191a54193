/*
 * Makes sprites from a texture and a pixel rectangle; the PNG route builds the texture first and
 * uses its whole size as the rectangle.
 */
#include "engine/Sprite.h"

namespace engine {

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot, float pixelsPerUnit)
    : m_texture(std::move(texture)), m_rect(rect), m_pivot(pivot), m_pixelsPerUnit(pixelsPerUnit) {
    SetName(std::move(name));
}

std::shared_ptr<Sprite> Sprite::FromPng(std::string name, std::string_view bytes, std::string* error) {
    // Passed as a copy, because the sprite takes the name below.
    auto texture = Texture2D::FromPng(name, bytes, error);
    if (!texture) return nullptr;
    Rect full{0, 0, float(texture->GetWidth()), float(texture->GetHeight())};
    return std::make_shared<Sprite>(std::move(name), std::move(texture), full);
}

}  // namespace engine
