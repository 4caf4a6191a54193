#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/UiGeometry.h"
#include "engine/Vector3.h"

namespace engine {
class Scene;
class SceneObject;
class Graphic;
class Texture2D;
class Text;
struct GuiDrawCall;
}  // namespace engine

namespace render {

// One corner of a drawn triangle: a point in pixels of the picture (origin top left, y down),
// its colour, and where it samples its texture (0..1, origin top left). The layout is the one
// SDL's geometry calls read, so a list is handed to them without a copy.
struct DrawVertex {
    float x, y;
    uint8_t r, g, b, a;
    float u, v;
};

// A run of triangles that share one texture (none: the vertex colours alone): one draw call.
// An axis-parallel rectangle of the picture, in pixels (origin top left, y down).
struct PixelRect {
    float minX, minY, maxX, maxY;
    bool Contains(float x0, float y0, float x1, float y1) const { return x0 >= minX && y0 >= minY && x1 <= maxX && y1 <= maxY; }
    bool Misses(float x0, float y0, float x1, float y1) const { return x1 <= minX || y1 <= minY || x0 >= maxX || y0 >= maxY; }
};

struct DrawBatch {
    std::shared_ptr<engine::Texture2D> texture;
    int firstVertex = 0, vertexCount = 0;
    int firstIndex = 0, indexCount = 0;  // indices count from firstVertex
};

// What one frame draws of the scene's UI: the engine's geometry of every visible graphic (the
// vertex streams texts and images build, engine/UiGeometry.h) in drawing order, turned into the
// picture's coordinates and gathered into batches. It reads the tree and its geometry and
// changes neither.
//
// Order: every UI tree under a raycaster (a canvas) is drawn as a layer, and the layers in the
// order their raycasters' hits are ranked (sortingOrder, then scene order): what a pointer
// reaches first is what is seen on top. Objects outside any raycaster form a layer of their own
// root. Inside a layer, objects in tree order (children over their parent, later siblings over
// earlier ones), and an object's graphics in component order.
//
// Batching: a graphic may be drawn earlier than its turn, together with others of its texture,
// when nothing it overlaps and that uses another texture lies between: the picture is the same
// as in painter's order, with one draw call per texture where elements do not interleave.
//
// Clipping: what lies below a scroll view (a ScrollRect: its own rectangle is the viewport) is
// drawn only inside the viewport, and inside every outer viewport too. The triangles that cross
// its edge are cut on it (TriangleClip), so clipping costs no draw call.
class DrawList {
public:
    // Rebuilds the list for a picture of width x height pixels showing the scene's UI, whose
    // screen is screenWidth x screenHeight (origin bottom left); the screen is scaled to the
    // picture when the two differ.
    // caretText: the text of the focused input field while its caret shows (a bar of the text's
    // colour after its last character, drawn over it), or null.
    // gui: the controls of the latest immediate-mode GUI pass, drawn over the whole UI in the
    // order they were drawn (boxes of buttons and boxes, then their texts), or null.
    void Build(engine::Scene& scene, int width, int height, int screenWidth, int screenHeight,
               const engine::Text* caretText = nullptr, const std::vector<engine::GuiDrawCall>* gui = nullptr);

    const std::vector<DrawVertex>& Vertices() const { return m_vertices; }
    const std::vector<int>& Indices() const { return m_indices; }
    const std::vector<DrawBatch>& Batches() const { return m_batches; }
    // Graphics drawn in the last list.
    int GraphicCount() const { return m_graphicCount; }

private:
    struct Item {
        std::shared_ptr<engine::Texture2D> texture;
        int textureOrdinal;  // first appearance in this frame: batches come out in a stable order
        float minX, minY, maxX, maxY;
        int firstVertex, vertexCount, firstIndex, indexCount;
        int depth = 0;
    };
    struct Layer {
        int sortingOrder;
        size_t sceneOrder;
        std::vector<std::pair<engine::Graphic*, int>> graphics;  // with the index of its clip, or -1
    };
    void CollectLayers(const engine::SceneObject& o, Layer* layer, int clip, std::vector<Layer>& layers);
    void AddGraphic(engine::Graphic& g, int clip);
    void AddCaret(const engine::Text& text, int clip);
    void AddItem(const engine::UiDrawBatch& mesh, engine::Color tint, int clip);
    void AddGui(const engine::GuiDrawCall& call);

    std::vector<Layer> m_layers;
    std::vector<PixelRect> m_clips;  // the viewports of scroll views, within their outer ones
    engine::UiDrawList m_scratch;  // one graphic's geometry in screen pixels
    std::vector<Item> m_items;
    std::vector<DrawVertex> m_itemVertices;
    std::vector<int> m_itemIndices;
    std::vector<DrawVertex> m_clipped;  // an item's vertices while it is cut on its viewport
    std::vector<DrawVertex> m_vertices;
    std::vector<int> m_indices;
    std::vector<DrawBatch> m_batches;
    int m_graphicCount = 0;
    float m_scaleX = 1, m_scaleY = 1;
    float m_screenHeight = 0;
    const engine::Text* m_caretText = nullptr;
};

}  // namespace render
