/*
 * Holds an image's state: its sprite, the alpha test for pointer hits, and the copying, reading
 * and writing of its fields. Those three run the Graphic base first and then handle the same
 * fields, so a new field has to be added to each of them. Nothing here marks the geometry dirty;
 * ContentChanged finds a new sprite or fill by comparing it with the last build.
 */
#include "engine/Image.h"

#include <algorithm>
#include <array>

#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace engine {

namespace {
constexpr std::array<std::pair<const char*, Image::Type>, 4> kTypes{{
    {"Simple", Image::Type::eSimple},
    {"Sliced", Image::Type::eSliced},
    {"Tiled", Image::Type::eTiled},
    {"Filled", Image::Type::eFilled},
}};
constexpr std::array<std::pair<const char*, Image::FillMethod>, 5> kFillMethods{{
    {"Horizontal", Image::FillMethod::eHorizontal},
    {"Vertical", Image::FillMethod::eVertical},
    {"Radial90", Image::FillMethod::eRadial90},
    {"Radial180", Image::FillMethod::eRadial180},
    {"Radial360", Image::FillMethod::eRadial360},
}};
}  // namespace

void Image::SetSprite(std::shared_ptr<Sprite> sprite) {
    m_sprite = std::move(sprite);
    // The name follows the sprite, so a null sprite also clears it and WriteProperties then leaves
    // the entry out.
    m_spriteName = m_sprite ? m_sprite->GetName() : std::string();
}

void Image::SetNativeSize() {
    if (!m_sprite) return;
    if (auto* rt = GetSceneObject().GetComponent<RectTransform>()) rt->sizeDelta = {m_sprite->GetWidth(), m_sprite->GetHeight()};
}

bool Image::IsRaycastLocationValid(Vector2 p, const Rect& rect) const {
    if (alphaHitTestMinimumThreshold <= 0 || !m_sprite || !m_sprite->GetTexture()) return true;
    const Texture2D& tex = *m_sprite->GetTexture();
    const auto& pixels = tex.GetPixels32();
    // Four bytes per pixel: the exact size check keeps the index below in range.
    if (pixels.size() != size_t(tex.GetWidth()) * size_t(tex.GetHeight()) * 4 || rect.width <= 0 || rect.height <= 0)
        return true;
    // The point's place in the rectangle, mapped onto the sprite's part of the texture (row 0
    // is the bottom row).
    const Rect& sr = m_sprite->GetRect();
    const float u = (p.x - rect.x) / rect.width, v = (p.y - rect.y) / rect.height;
    // The clamp catches the far edge: for a sprite at x 32, 32 wide, in a 64 wide texture, u = 0.5
    // gives column 48, but u = 1 gives 64, which becomes 63.
    const int tx = std::clamp(int(sr.x + u * sr.width), 0, tex.GetWidth() - 1);
    const int ty = std::clamp(int(sr.y + v * sr.height), 0, tex.GetHeight() - 1);
    // Alpha is the fourth byte: pixel (2, 1) of a 4 wide texture starts at (1 * 4 + 2) * 4 = 24,
    // its alpha at 27.
    const float alpha = pixels[(size_t(ty) * size_t(tex.GetWidth()) + size_t(tx)) * 4 + 3] / 255.0f;
    return alpha >= alphaHitTestMinimumThreshold;
}

void Image::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    if (auto* s = dynamic_cast<const Image*>(&source)) {
        m_sprite = s->m_sprite;
        m_spriteName = s->m_spriteName;
        alphaHitTestMinimumThreshold = s->alphaHitTestMinimumThreshold;
        type = s->type;
        fillMethod = s->fillMethod;
        fillOrigin = s->fillOrigin;
        fillAmount = s->fillAmount;
        fillClockwise = s->fillClockwise;
        fillCenter = s->fillCenter;
    }
}

void Image::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.ReadSprite("sprite", m_sprite, m_spriteName);
    in.Read("alphaHitTestMinimumThreshold", alphaHitTestMinimumThreshold);
    in.ReadEnum<Type>("type", type, kTypes);
    in.ReadEnum<FillMethod>("fillMethod", fillMethod, kFillMethods);
    in.Read("fillOrigin", fillOrigin);
    in.Read("fillAmount", fillAmount);
    in.Read("fillClockwise", fillClockwise);
    in.Read("fillCenter", fillCenter);
}

void Image::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    // Writes the name, not the sprite, so a name that could not be resolved survives loading and
    // saving.
    if (!m_spriteName.empty()) out.Write("sprite", m_spriteName);
    out.Write("alphaHitTestMinimumThreshold", alphaHitTestMinimumThreshold);
    out.WriteEnum<Type>("type", type, kTypes);
    out.WriteEnum<FillMethod>("fillMethod", fillMethod, kFillMethods);
    out.Write("fillOrigin", fillOrigin);
    out.Write("fillAmount", fillAmount);
    out.Write("fillClockwise", fillClockwise);
    out.Write("fillCenter", fillCenter);
}

}  // namespace engine
