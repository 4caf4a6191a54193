#pragma once
// The geometry of one UI graphic (a text, an image), as the UI rebuilds it and a renderer draws
// it. Nothing here draws: a renderer only reads these streams.
//
//   UiVertex   position (x, y, z in the graphic's local UI units: the origin is the pivot of its
//              RectTransform rectangle, x right, y up; one unit is one screen pixel), colour
//              (Color32, straight alpha, already multiplied by the graphic's colour) and uv
//              (texture coordinates, 0..1, v = 0 at the bottom row of the texture).
//   UiMesh     vertices plus a triangle index list. Quads (AddQuad) take 4 vertices in the order
//              bottom-left, top-left, top-right, bottom-right and the triangles (0, 1, 2) and
//              (2, 3, 0). GetVertexStream expands the triangles to 3 vertices each, so a quad
//              reads as 6 stream vertices: v0 v1 v2 v2 v3 v0.
//
// Mesh effects (MeshEffect.h) read and write a UiMesh in component order after the graphic has
// filled it; Graphic::GetMesh() returns the result. Where the pixels come from is the graphic's
// texture (Graphic::GetMainTexture(), null: a plain white texture). UiDrawList (UiGeometry.h)
// gathers every visible graphic's mesh in screen coordinates and draw order for a renderer.
#include <cstdint>
#include <vector>

#include "engine/Vector3.h"

namespace engine {

// An 8-bit-per-channel colour.
struct Color32 {
    uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Color32&) const = default;
    static Color32 FromColor(const Color& c);
    Color ToColor() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
    // Per channel a + (b - a) * t, t limited to 0..1, the fraction dropped (t = 0.5 between 0
    // and 255 gives 127).
    static Color32 Lerp(Color32 a, Color32 b, float t);
    // Channel by channel product (255 counts as one).
    Color32 operator*(Color32 o) const;
};

struct UiVertex {
    Vector3 position;
    Color32 color;
    Vector2 uv;
    bool operator==(const UiVertex&) const = default;
};

class UiMesh {
public:
    void Clear() {
        m_vertices.clear();
        m_indices.clear();
    }
    int VertexCount() const { return int(m_vertices.size()); }
    int IndexCount() const { return int(m_indices.size()); }
    const std::vector<UiVertex>& Vertices() const { return m_vertices; }
    const std::vector<uint32_t>& Indices() const { return m_indices; }

    // Vertex by index; out-of-range indices read a default vertex and write nothing.
    UiVertex GetVertex(int index) const;
    void SetVertex(int index, const UiVertex& v);
    void AddVertex(const UiVertex& v) { m_vertices.push_back(v); }
    void AddTriangle(uint32_t a, uint32_t b, uint32_t c) { m_indices.insert(m_indices.end(), {a, b, c}); }
    // Four vertices (bottom-left, top-left, top-right, bottom-right) and their two triangles.
    void AddQuad(const UiVertex& bl, const UiVertex& tl, const UiVertex& tr, const UiVertex& br);

    // Every triangle's three vertices in index order (6 per quad: v0 v1 v2 v2 v3 v0).
    void GetVertexStream(std::vector<UiVertex>& out) const;
    // Replaces the mesh by a triangle list: every 3 stream vertices make one triangle.
    void SetVertexStream(const std::vector<UiVertex>& stream);

private:
    std::vector<UiVertex> m_vertices;
    std::vector<uint32_t> m_indices;
};

}  // namespace engine
