#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/Asset.h"
#include "engine/Texture2D.h"
#include "engine/Vector3.h"

namespace engine {

// A rectangle of a texture used by images and sprite renderers.
class Sprite : public Asset {
public:
    Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot = {0.5f, 0.5f},
           float pixelsPerUnit = 100);
    const char* AssetTypeName() const override { return "Sprite"; }

    // A sprite covering a whole PNG image; its size comes from the PNG header. Null (and error
    // set) when the bytes are not a PNG image.
    static std::shared_ptr<Sprite> FromPng(std::string name, std::string_view bytes, std::string* error = nullptr);

    const std::shared_ptr<Texture2D>& GetTexture() const { return m_texture; }
    const Rect& GetRect() const { return m_rect; }
    float GetWidth() const { return m_rect.width; }
    float GetHeight() const { return m_rect.height; }
    Vector2 GetPivot() const { return m_pivot; }
    float GetPixelsPerUnit() const { return m_pixelsPerUnit; }
    // The widths of the edges a sliced image keeps unstretched, in pixels.
    struct Border {
        float left = 0, bottom = 0, right = 0, top = 0;
        bool operator==(const Border&) const = default;
    };
    const Border& GetBorder() const { return m_border; }
    void SetBorder(Border b) { m_border = b; }

private:
    std::shared_ptr<Texture2D> m_texture;
    Rect m_rect;
    Vector2 m_pivot;
    float m_pixelsPerUnit;
    Border m_border;
};

}  // namespace engine
