/*
 * Converts and blends 8-bit colours, and stores a UI graphic's vertices and triangle indices. A
 * mesh sent through GetVertexStream and back through SetVertexStream keeps its triangles but no
 * longer shares vertices: a quad of 4 returns as 6. Indices are checked before vertices are read
 * or written through them.
 */
#include "engine/UiMesh.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
// NaN becomes 0 first, since clamp would let it through; 0.5 gives 127.5, which rounds to 128.
uint8_t ToByte(float f) { return uint8_t(std::lround(std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f) * 255.0f)); }
uint8_t LerpByte(uint8_t a, uint8_t b, float t) { return uint8_t(float(a) + (float(b) - float(a)) * t); }
// Adding 127 rounds to nearest: 128 * 128 gives 64.
uint8_t MulByte(uint8_t a, uint8_t b) { return uint8_t((unsigned(a) * unsigned(b) + 127) / 255); }
}  // namespace

Color32 Color32::FromColor(const Color& c) { return {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)}; }

Color32 Color32::Lerp(Color32 a, Color32 b, float t) {
    // A NaN t yields a.
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return {LerpByte(a.r, b.r, t), LerpByte(a.g, b.g, t), LerpByte(a.b, b.b, t), LerpByte(a.a, b.a, t)};
}

Color32 Color32::operator*(Color32 o) const { return {MulByte(r, o.r), MulByte(g, o.g), MulByte(b, o.b), MulByte(a, o.a)}; }

UiVertex UiMesh::GetVertex(int index) const {
    if (index < 0 || index >= VertexCount()) return {};
    return m_vertices[size_t(index)];
}

void UiMesh::SetVertex(int index, const UiVertex& v) {
    if (index >= 0 && index < VertexCount()) m_vertices[size_t(index)] = v;
}

void UiMesh::AddQuad(const UiVertex& bl, const UiVertex& tl, const UiVertex& tr, const UiVertex& br) {
    // Taken before the insert, so a second quad gets base 4 and indices 4 5 6 6 7 4.
    const auto base = uint32_t(m_vertices.size());
    m_vertices.insert(m_vertices.end(), {bl, tl, tr, br});
    m_indices.insert(m_indices.end(), {base, base + 1, base + 2, base + 2, base + 3, base});
}

void UiMesh::GetVertexStream(std::vector<UiVertex>& out) const {
    out.clear();
    out.reserve(m_indices.size());
    for (uint32_t i : m_indices) out.push_back(i < m_vertices.size() ? m_vertices[i] : UiVertex{});
}

void UiMesh::SetVertexStream(const std::vector<UiVertex>& stream) {
    Clear();
    // An incomplete last triangle is dropped: 7 vertices keep 6.
    const size_t n = stream.size() - stream.size() % 3;
    m_vertices.assign(stream.begin(), stream.begin() + std::ptrdiff_t(n));
    m_indices.resize(n);
    for (size_t i = 0; i < n; ++i) m_indices[i] = uint32_t(i);
}

}  // namespace engine
