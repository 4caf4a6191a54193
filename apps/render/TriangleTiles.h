#pragma once
#include <vector>

#include "DrawList.h"

namespace render {

// SDL's software rasterizer (the off-screen picture) interpolates texture coordinates in 32-bit
// fixed point: the product of a triangle's doubled extent and the texture's size overflows once
// a textured triangle is large (a 1280 x 720 video drawn over a 1280 x 720 picture), and it then
// reads outside the texture: noise, or a crash. Such triangles are cut along a grid of tiles
// small enough for the texture, each piece carrying the colour and texture coordinates of its
// points on the whole triangle, so the picture is the same as one triangle would give. Both the
// window and the off-screen picture draw the cut triangles: one code path, one picture.
class TriangleTiles {
public:
    // The side of the square tiles a texture of this many pixels (its larger side) may be drawn
    // on in one piece.
    static int TileSide(int textureExtent);

    // Cuts the triangles of one batch whose extent exceeds the tile of its texture. Returns false
    // (and leaves out alone) when no triangle needs it; otherwise the whole batch, its small
    // triangles as they were and the large ones in pieces, is in outVertices / outIndices.
    bool Cut(const DrawVertex* vertices, int vertexCount, const int* indices, int indexCount, int textureExtent);

    const std::vector<DrawVertex>& Vertices() const { return m_vertices; }
    const std::vector<int>& Indices() const { return m_indices; }

private:
    void CutTriangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, const PixelRect& bounds, int side);

    std::vector<DrawVertex> m_vertices;
    std::vector<int> m_indices;
};

}  // namespace render
