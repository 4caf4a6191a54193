/*
 * Splits triangles too large for their texture into grid pieces that fit the rasterizer's
 * arithmetic. Cut first looks for an oversized triangle and copies nothing if there is none;
 * otherwise it rebuilds the batch in its own buffers, which stay valid until the next cut.
 */
#include "TriangleTiles.h"

#include "TriangleClip.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
// The rasterizer's budget: (2 w) x (2 h) x texture size must stay below 2^31; half of that keeps
// a margin for its rounding.
constexpr double kBudget = double(1u << 30);

PixelRect Bounds(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c) {
    return {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y})};
}

bool Fits(const PixelRect& r, int side) { return r.maxX - r.minX <= float(side) && r.maxY - r.minY <= float(side); }
}  // namespace

// For a 1280 pixel texture, the root of 2^30 / 5120 is about 457.9, which gives a side of 455. The
// minimum of 16 keeps the side positive, so the tile loops always advance.
int TriangleTiles::TileSide(int textureExtent) {
    const double extent = std::max(1, textureExtent);
    return std::max(16, int(std::floor(std::sqrt(kBudget / (4.0 * extent)))) - 2);
}

bool TriangleTiles::Cut(const DrawVertex* vertices, int vertexCount, const int* indices, int indexCount, int textureExtent) {
    const int side = TileSide(textureExtent);
    // Triangle i's corners, or false for one whose indices lie outside the batch (not drawn).
    auto corners = [&](int i, int& ia, int& ib, int& ic) {
        ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
        return ia >= 0 && ib >= 0 && ic >= 0 && ia < vertexCount && ib < vertexCount && ic < vertexCount;
    };
    int first = 0, ia, ib, ic;
    for (; first + 2 < indexCount; first += 3)
        if (corners(first, ia, ib, ic) && !Fits(Bounds(vertices[ia], vertices[ib], vertices[ic]), side)) break;
    if (first + 2 >= indexCount) return false;
    // All the original vertices are kept in place, so existing indices remain right and the
    // pieces' vertices follow them.
    m_vertices.assign(vertices, vertices + vertexCount);
    m_indices.assign(indices, indices + first);
    for (int i = first; i + 2 < indexCount; i += 3) {
        if (!corners(i, ia, ib, ic)) continue;
        const PixelRect bounds = Bounds(vertices[ia], vertices[ib], vertices[ic]);
        if (Fits(bounds, side)) {
            m_indices.insert(m_indices.end(), {ia, ib, ic});
        } else {
            // The corners come from the caller's array, not m_vertices, which grows during the
            // cut.
            CutTriangle(vertices[ia], vertices[ib], vertices[ic], bounds, side);
        }
    }
    return true;
}

void TriangleTiles::CutTriangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, const PixelRect& bounds,
                                int side) {
    const float s = float(side);
    // A 1280 x 720 extent from the origin with side 455 gives columns at 0, 455 and 910 and rows
    // at 0 and 455. Tiles that the triangle misses add nothing.
    for (float x0 = std::floor(bounds.minX); x0 < bounds.maxX; x0 += s)
        for (float y0 = std::floor(bounds.minY); y0 < bounds.maxY; y0 += s)
            ClipTriangle(a, b, c, {x0, y0, x0 + s, y0 + s}, m_vertices, m_indices);
}

}  // namespace render
