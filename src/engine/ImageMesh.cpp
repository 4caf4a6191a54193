// The geometry of UI images: simple, sliced, tiled and filled.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/Image.h"
#include "engine/Log.h"

namespace engine {

namespace {

// Maps points of the rectangle r onto the uv rectangle uv.
struct UvMap {
    Rect r, uv;
    Vector2 At(float x, float y) const {
        // A side of length zero maps to the start of the uv range instead of dividing by zero.
        const float u = r.width != 0 ? (x - r.x) / r.width : 0, v = r.height != 0 ? (y - r.y) / r.height : 0;
        return {uv.x + u * uv.width, uv.y + v * uv.height};
    }
};

void AddRectQuad(UiMesh& mesh, const Rect& p, const Rect& uv, Color32 c) {
    // Corners go bottom left, top left, top right, bottom right: clockwise with y up.
    mesh.AddQuad({{p.x, p.y, 0}, c, {uv.x, uv.y}}, {{p.x, p.y + p.height, 0}, c, {uv.x, uv.y + uv.height}},
                 {{p.x + p.width, p.y + p.height, 0}, c, {uv.x + uv.width, uv.y + uv.height}},
                 {{p.x + p.width, p.y, 0}, c, {uv.x + uv.width, uv.y}});
}

// Cuts the rectangle and the uv range at four places per axis and draws the cells between them.
// The uv cuts use the unscaled borders, so a squeezed border still shows its whole part of the
// sprite.
void Sliced(UiMesh& mesh, const Rect& r, const Rect& uv, Vector2 spriteSize, Sprite::Border b, bool bCenter, Color32 c) {
    // Borders that do not fit are scaled down together.
    float sx = 1, sy = 1;
    // Borders of 30 and 30 on a width of 40 give sx = 40 / 60, so each becomes 20 and the middle
    // column vanishes.
    if (b.left + b.right > r.width && b.left + b.right > 0) sx = r.width / (b.left + b.right);
    if (b.bottom + b.top > r.height && b.bottom + b.top > 0) sy = r.height / (b.bottom + b.top);
    const std::array<float, 4> xs{r.x, r.x + b.left * sx, r.x + r.width - b.right * sx, r.x + r.width};
    const std::array<float, 4> ys{r.y, r.y + b.bottom * sy, r.y + r.height - b.top * sy, r.y + r.height};
    // The lower limit avoids dividing by zero for a sprite without a size.
    const float w = std::max(spriteSize.x, 1e-6f), h = std::max(spriteSize.y, 1e-6f);
    const std::array<float, 4> us{uv.x, uv.x + uv.width * b.left / w, uv.x + uv.width * (1 - b.right / w), uv.x + uv.width};
    const std::array<float, 4> vs{uv.y, uv.y + uv.height * b.bottom / h, uv.y + uv.height * (1 - b.top / h), uv.y + uv.height};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && j == 1 && !bCenter) continue;
            // A missing border or a squeezed-out middle leaves an empty cell, which adds no quad.
            if (xs[i + 1] - xs[i] <= 0 || ys[j + 1] - ys[j] <= 0) continue;
            AddRectQuad(mesh, {xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]},
                        {us[i], vs[j], us[i + 1] - us[i], vs[j + 1] - vs[j]}, c);
        }
}

void Tiled(UiMesh& mesh, const Rect& r, const Rect& uv, Vector2 tile, Color32 c) {
    constexpr double kMaxTiles = 65536;
    // A tile without a size would never advance the loops below, so the sprite is drawn once over
    // the whole rectangle.
    if (tile.x <= 0 || tile.y <= 0) return AddRectQuad(mesh, r, uv, c);
    const double count = std::ceil(r.width / tile.x) * std::ceil(r.height / tile.y);
    if (count > kMaxTiles) {
        // More quads than any screen shows: stretch larger tiles over the rectangle instead.
        const float grow = float(std::sqrt(count / kMaxTiles)) + 1;
        // A 512 by 512 grid is 262144 tiles, so grow = sqrt(4) + 1 = 3 and about 171 by 171
        // remain. The uv below is relative to the grown tile, so each full tile still shows the
        // whole sprite.
        tile = {tile.x * grow, tile.y * grow};
        Log::Warning("Image: " + std::to_string(int64_t(count)) + " tiles; drawn as " + std::to_string(int(kMaxTiles)) +
                     " larger ones");
    }
    for (float y = r.y; y < r.y + r.height; y += tile.y) {
        const float h = std::min(tile.y, r.y + r.height - y);
        for (float x = r.x; x < r.x + r.width; x += tile.x) {
            const float w = std::min(tile.x, r.x + r.width - x);
            // The uv is cut in proportion: a width of 100 with tiles of 40 gives columns of 40, 40
            // and 20, the last with half the uv width.
            AddRectQuad(mesh, {x, y, w, h}, {uv.x, uv.y, uv.width * w / tile.x, uv.height * h / tile.y}, c);
        }
    }
}

// Where the ray from c at angle a (radians) leaves the rectangle.
Vector2 RayExit(const Rect& r, Vector2 c, double a) {
    const double dx = std::cos(a), dy = std::sin(a);
    double t = 1e30;
    constexpr double eps = 1e-9;
    // Each side the ray heads for limits t, and the nearest wins. A ray parallel to a side never
    // meets it; eps also catches cos(90 degrees), which comes out as a tiny number rather than 0.
    if (dx > eps) t = std::min(t, (r.x + r.width - c.x) / dx);
    if (dx < -eps) t = std::min(t, (r.x - c.x) / dx);
    if (dy > eps) t = std::min(t, (r.y + r.height - c.y) / dy);
    if (dy < -eps) t = std::min(t, (r.y - c.y) / dy);
    // With the centre on an edge, rounding could put the exit slightly behind it.
    t = std::max(t, 0.0);
    return {float(c.x + dx * t), float(c.y + dy * t)};
}

// Picks a centre and an angle interval from the method and origin, shortens the interval to the
// fill amount, and draws a fan to the rim. The rim is the two ray exits plus the rectangle's
// corners between them; without the corners, triangles would cut straight across.
void Radial(UiMesh& mesh, const Rect& r, const Rect& uv, Image::FillMethod m, int origin, float amount, bool bClockwise,
            Color32 col) {
    const float l = r.x, b = r.y, rt = r.x + r.width, t = r.y + r.height, cx = r.x + r.width * 0.5f,
                cy = r.y + r.height * 0.5f;
    // Wraps every origin into 0..3, negative ones too: 5 becomes 1 and -1 becomes 3.
    origin = ((origin % 4) + 4) % 4;
    Vector2 center;
    double start = 0, span = 0;  // counter-clockwise interval [start, start + span], degrees
    if (m == Image::FillMethod::eRadial360) {
        center = {cx, cy};
        start = std::array<double, 4>{-90, 0, 90, 180}[size_t(origin)];
        span = 360;
    } else if (m == Image::FillMethod::eRadial180) {
        center = std::array<Vector2, 4>{Vector2{cx, b}, Vector2{l, cy}, Vector2{cx, t}, Vector2{rt, cy}}[size_t(origin)];
        // Each interval faces into the rectangle: from the middle of the bottom edge, 0 to 180
        // runs from right over up to left.
        start = std::array<double, 4>{0, -90, 180, 90}[size_t(origin)];
        span = 180;
    } else {
        center = std::array<Vector2, 4>{Vector2{l, b}, Vector2{l, t}, Vector2{rt, t}, Vector2{rt, b}}[size_t(origin)];
        start = std::array<double, 4>{0, -90, 180, 90}[size_t(origin)];
        span = 90;
    }
    // A quarter of eRadial360 from the top (start 90) sweeps 90 degrees: clockwise that is 360 to
    // 450, the top right quarter, otherwise 90 to 180, the top left.
    const double sweep = span * std::clamp(double(amount), 0.0, 1.0);
    if (sweep <= 0) return;
    // Clockwise fills begin at the interval's far end and turn towards its start.
    const double lo = bClockwise ? start + span - sweep : start, hi = lo + sweep;
    const double rad = std::numbers::pi / 180;
    std::vector<std::pair<double, Vector2>> rim{{lo, RayExit(r, center, lo * rad)}};
    for (Vector2 corner : {Vector2{l, b}, Vector2{rt, b}, Vector2{rt, t}, Vector2{l, t}}) {
        const double dx = corner.x - center.x, dy = corner.y - center.y;
        // In eRadial90 the centre is itself a corner and has no angle.
        if (std::abs(dx) < 1e-4 && std::abs(dy) < 1e-4) continue;
        // Brought into (lo, lo + 360], so the test against hi alone tells whether the corner lies
        // inside. A corner exactly at lo moves to lo + 360 and is not added twice.
        double a = std::atan2(dy, dx) / rad;
        while (a <= lo) a += 360;
        while (a > lo + 360) a -= 360;
        if (a < hi) rim.emplace_back(a, corner);
    }
    // The corners were added in list order, not by angle; the first entry, the exit at lo, stays
    // in front.
    std::sort(rim.begin() + 1, rim.end(), [](auto& x, auto& y) { return x.first < y.first; });
    rim.emplace_back(hi, RayExit(r, center, hi * rad));
    const UvMap map{r, uv};
    // The mesh may already hold vertices, so the triangle indices count from here.
    const auto base = uint32_t(mesh.VertexCount());
    mesh.AddVertex({{center.x, center.y, 0}, col, map.At(center.x, center.y)});
    for (auto& [a, p] : rim) mesh.AddVertex({{p.x, p.y, 0}, col, map.At(p.x, p.y)});
    // Clockwise winding like the quads: centre, then the rim from its far end back.
    for (uint32_t i = 1; i < uint32_t(rim.size()); ++i) mesh.AddTriangle(base, base + i + 1, base + i);
}

}  // namespace

std::shared_ptr<Texture2D> Image::GetMainTexture() const { return m_sprite ? m_sprite->GetTexture() : nullptr; }

Image::Shape Image::CurrentShape() const {
    // The sprite's rectangle and border are stored beside its pointer, so a change within the same
    // sprite also counts as new content.
    Shape s{type, fillMethod, fillOrigin, fillAmount, fillClockwise, fillCenter, m_sprite.get(), {}, {}};
    if (m_sprite) {
        s.spriteRect = m_sprite->GetRect();
        s.border = m_sprite->GetBorder();
    }
    return s;
}

bool Image::ContentChanged() const { return !(CurrentShape() == m_builtShape); }
void Image::RememberContent() { m_builtShape = CurrentShape(); }

void Image::OnPopulateMesh(UiMesh& mesh, const Rect& r) {
    const Color32 c = Color32::FromColor(color);
    Rect uv{0, 0, 1, 1};
    Vector2 size{r.width, r.height};
    Sprite::Border border;
    if (m_sprite) {
        const Rect& sr = m_sprite->GetRect();
        size = {sr.width, sr.height};
        border = m_sprite->GetBorder();
        if (const auto& tex = m_sprite->GetTexture(); tex && tex->GetWidth() > 0 && tex->GetHeight() > 0) {
            const float tw = float(tex->GetWidth()), th = float(tex->GetHeight());
            // A 32 by 32 sprite at (32, 0) in a 64 by 64 texture gets uv {0.5, 0, 0.5, 0.5}.
            uv = {sr.x / tw, sr.y / th, sr.width / tw, sr.height / th};
        }
    }
    switch (type) {
        case Type::eSimple: return AddRectQuad(mesh, r, uv, c);
        case Type::eSliced: return Sliced(mesh, r, uv, size, border, fillCenter, c);
        case Type::eTiled: return Tiled(mesh, r, uv, m_sprite ? size : Vector2{r.width, r.height}, c);
        case Type::eFilled: break;
    }
    // std::clamp would pass NaN through, so NaN is turned into an empty fill first.
    const float a = std::clamp(std::isnan(fillAmount) ? 0.0f : fillAmount, 0.0f, 1.0f);
    if (a <= 0) return;
    const UvMap map{r, uv};
    if (fillMethod == FillMethod::eHorizontal || fillMethod == FillMethod::eVertical) {
        Rect part = r;
        const bool bFar = (fillOrigin % 2) == 1;
        if (fillMethod == FillMethod::eHorizontal) {
            part.width = r.width * a;
            // The far side keeps its edge: a width of 200 filled to 0.25 gives a part 50 wide
            // starting at 150.
            if (bFar) part.x = r.x + r.width - part.width;
        } else {
            part.height = r.height * a;
            if (bFar) part.y = r.y + r.height - part.height;
        }
        // The uv is cut to the same part, so the fill uncovers the sprite instead of squeezing it.
        const Vector2 p0 = map.At(part.x, part.y), p1 = map.At(part.x + part.width, part.y + part.height);
        return AddRectQuad(mesh, part, {p0.x, p0.y, p1.x - p0.x, p1.y - p0.y}, c);
    }
    Radial(mesh, r, uv, fillMethod, fillOrigin, a, fillClockwise, c);
}

}  // namespace engine
