#pragma once
#include <vector>

#include "DrawList.h"

namespace render {

// Appends the part of triangle (a, b, c) inside the rectangle, as a fan of triangles: each
// corner carries the colour and texture coordinates the whole triangle has at that point, so
// the pieces draw exactly what the triangle draws there. Corners on the rectangle's edges lie
// on them exactly, so pieces cut by neighbouring rectangles meet without a seam.
void ClipTriangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, const PixelRect& rect,
                  std::vector<DrawVertex>& vertices, std::vector<int>& indices);

}  // namespace render
