#include "TriangleTiles.h"

#include "TriangleClip.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
// The rasterizer's budget: (2 w) x (2 h) x texture size must stay below 2^31; half of that keeps
// a margin for its rounding.
constexpr double kBudget = double(1u << 30);

bool Fits(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, int side) {
    const float minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
    const float minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
    return maxX - minX <= float(side) && maxY - minY <= float(side);
}
}  // namespace

int TriangleTiles::TileSide(int textureExtent) {
    const double extent = std::max(1, textureExtent);
    return std::max(16, int(std::floor(std::sqrt(kBudget / (4.0 * extent)))) - 2);
}

bool TriangleTiles::Cut(const DrawVertex* vertices, int vertexCount, const int* indices, int indexCount, int textureExtent) {
    const int side = TileSide(textureExtent);
    int first = -1;
    for (int i = 0; i + 2 < indexCount; i += 3) {
        const int ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
        if (ia < 0 || ib < 0 || ic < 0 || ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) continue;
        if (!Fits(vertices[ia], vertices[ib], vertices[ic], side)) {
            first = i;
            break;
        }
    }
    if (first < 0) return false;
    m_vertices.assign(vertices, vertices + vertexCount);
    m_indices.assign(indices, indices + first);
    for (int i = first; i + 2 < indexCount; i += 3) {
        const int ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
        if (ia < 0 || ib < 0 || ic < 0 || ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) continue;
        if (Fits(vertices[ia], vertices[ib], vertices[ic], side)) {
            m_indices.insert(m_indices.end(), {ia, ib, ic});
        } else {
            CutTriangle(vertices[ia], vertices[ib], vertices[ic], side);
        }
    }
    return true;
}

void TriangleTiles::CutTriangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, int side) {
    const float minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
    const float minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
    const float s = float(side);
    for (float x0 = std::floor(minX); x0 < maxX; x0 += s)
        for (float y0 = std::floor(minY); y0 < maxY; y0 += s)
            ClipTriangle(a, b, c, {x0, y0, x0 + s, y0 + s}, m_vertices, m_indices);
}

}  // namespace render
