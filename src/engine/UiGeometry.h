#pragma once
// The once-per-frame rebuild of UI geometry and the draw list a renderer reads.
//
// A renderer calls BuildUiDrawList(scene) after Engine::Tick and draws its batches in order
// (back to front) with alpha blending:
//   - vertices are in screen pixels (origin bottom left, y up, z from the object's transform),
//     colours straight alpha, uv 0..1 with v = 0 at the texture's bottom row;
//   - indices are a triangle list into the batch's own vertices;
//   - texture null (textureId 0) is plain white; otherwise the texture holds either RGBA pixels
//     (GetPixels32, 4 bytes a pixel, row 0 is the bottom row, v = 0; glyph atlases are white
//     with the glyph coverage in alpha) or, for images loaded from files, only the encoded PNG
//     bytes (GetEncodedBytes; PNG stores the top row first, which is v = 1). GetApplyCount() grows when pixels change (a glyph
//     atlas gaining glyphs): re-upload then.
// Consecutive graphics with the same texture share one batch.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Ref.h"
#include "engine/UiMesh.h"

namespace engine {

class Graphic;
class Scene;
class Texture2D;

struct UiDrawBatch {
    std::shared_ptr<Texture2D> texture;
    uint64_t textureId = 0;  // the texture's instance id; 0 for plain white
    std::vector<UiVertex> vertices;
    std::vector<uint32_t> indices;
};

struct UiDrawList {
    std::vector<UiDrawBatch> batches;
    size_t VertexCount() const;
};

// Every active object's enabled graphics, depth first in scene order (parents before children,
// later siblings on top), rebuilt when dirty, in screen coordinates.
UiDrawList BuildUiDrawList(Scene& scene);
// Appends one graphic's mesh (rebuilt when dirty) in screen coordinates to the list.
void AppendToDrawList(Graphic& g, UiDrawList& list);

// The engine's list of enabled graphics; Engine::Tick rebuilds the dirty ones once per frame.
class UiGeometry {
public:
    void Add(Graphic* g);
    void Remove(Graphic* g);
    // Rebuilds every enabled graphic that is dirty; returns how many were rebuilt.
    int RebuildDirty();
    size_t Count() const { return m_graphics.size(); }

private:
    std::vector<Ref<Graphic>> m_graphics;
};

}  // namespace engine
