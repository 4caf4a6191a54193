#include "DrawList.h"

#include "TriangleClip.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/BaseRaycaster.h"
#include "engine/Font.h"
#include "engine/Graphic.h"
#include "engine/Gui.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/ScrollRect.h"
#include "engine/Selectable.h"
#include "engine/Text.h"
#include "engine/SceneObject.h"

namespace render {


namespace {
// The size of the GUI's texts whose style leaves it to the host.
constexpr int kGuiFontSize = 14;

// A rectangle of one colour, untextured, in the engine's screen coordinates (origin bottom left).
engine::UiDrawBatch SolidQuad(float x0, float y0, float x1, float y1, engine::Color32 c) {
    engine::UiDrawBatch quad;
    quad.vertices = {{{x0, y0, 0}, c, {0, 0}}, {{x0, y1, 0}, c, {0, 1}}, {{x1, y1, 0}, c, {1, 1}}, {{x1, y0, 0}, c, {1, 0}}};
    quad.indices = {0, 1, 2, 2, 3, 0};
    return quad;
}

uint8_t Byte(uint8_t c, float tint) {
    return tint >= 1.0f ? c : uint8_t(std::lround(float(c) * std::clamp(tint, 0.0f, 1.0f)));
}
}  // namespace

void DrawList::CollectLayers(const engine::SceneObject& o, Layer* layer, int clip, std::vector<Layer>& layers) {
    if (!o.IsActiveInHierarchy()) return;
    auto* raycaster = o.GetComponent<engine::BaseRaycaster>();
    if (raycaster && !raycaster->IsActiveAndEnabled()) raycaster = nullptr;
    size_t index;
    if (raycaster || !layer) {
        layers.push_back({raycaster ? raycaster->sortingOrder : 0, layers.size(), {}});
        index = layers.size() - 1;
    } else {
        index = size_t(layer - layers.data());
    }
    for (auto* g : o.GetComponents<engine::Graphic>())
        if (g->IsActiveAndEnabled()) layers[index].graphics.emplace_back(g, clip);
    // A scroll view's own graphics (its background) are not clipped; its children are.
    int inner = clip;
    if (auto* scroll = o.GetComponent<engine::ScrollRect>(); scroll && scroll->IsActiveAndEnabled()) {
        const engine::Rect r = engine::RectTransform::ScreenRectOf(o);
        PixelRect view{std::round(r.x * m_scaleX), std::round((m_screenHeight - r.y - r.height) * m_scaleY),
                       std::round((r.x + r.width) * m_scaleX), std::round((m_screenHeight - r.y) * m_scaleY)};
        if (clip >= 0) {
            const PixelRect& outer = m_clips[size_t(clip)];
            view = {std::max(view.minX, outer.minX), std::max(view.minY, outer.minY), std::min(view.maxX, outer.maxX),
                    std::min(view.maxY, outer.maxY)};
        }
        m_clips.push_back(view);
        inner = int(m_clips.size()) - 1;
    }
    for (size_t i = 0; i < o.GetChildCount(); ++i) CollectLayers(*o.GetChild(i), &layers[index], inner, layers);
}

void DrawList::AddGraphic(engine::Graphic& g, int clip) {
    m_scratch.batches.clear();
    engine::AppendToDrawList(g, m_scratch);
    if (m_scratch.batches.empty()) {
        if (&g == m_caretText) AddCaret(*m_caretText, clip);
        return;
    }
    const engine::UiDrawBatch& mesh = m_scratch.batches.front();
    for (uint32_t i : mesh.indices)
        if (i >= mesh.vertices.size()) return;  // a broken mesh draws nothing
    // A button's (a selectable's) state tints the graphics of its own object.
    engine::Color tint{1, 1, 1, 1};
    if (auto* selectable = g.GetSceneObject().GetComponent<engine::Selectable>()) tint = selectable->GetStateTint();
    AddItem(mesh, tint, clip);
    ++m_graphicCount;
    if (&g == m_caretText) AddCaret(*m_caretText, clip);
}

void DrawList::AddCaret(const engine::Text& text, int clip) {
    // After the last character's quad (one quad per character, in order), at the height of the
    // text's glyphs; at the start of an empty text as its alignment places it.
    const engine::Rect r = engine::RectTransform::ScreenRectOf(text.GetSceneObject());
    const float h = float(text.fontSize) * 1.15f, w = std::max(1.0f, std::round(float(text.fontSize) / 12));
    float x, midY;
    static const std::vector<engine::UiVertex> kNone;
    const auto& v = m_scratch.batches.empty() ? kNone : m_scratch.batches.front().vertices;
    if (v.size() >= 4) {
        x = -INFINITY;
        float lo = INFINITY, hi = -INFINITY;
        for (size_t i = v.size() - 4; i < v.size(); ++i) x = std::max(x, v[i].position.x);
        for (const auto& p : v) {
            lo = std::min(lo, p.position.y);
            hi = std::max(hi, p.position.y);
        }
        midY = (lo + hi) / 2;
    } else {
        const int column = int(text.alignment) % 3;  // left, centre, right
        x = column == 0 ? r.x : column == 1 ? r.x + r.width / 2 : r.x + r.width - w;
        const int row = int(text.alignment) / 3;  // upper, middle, lower
        midY = row == 0 ? r.y + r.height - h / 2 : row == 1 ? r.y + r.height / 2 : r.y + h / 2;
    }
    AddItem(SolidQuad(x, midY - h / 2, x + w, midY + h / 2, engine::Color32::FromColor(text.color)), {1, 1, 1, 1}, clip);
}

void DrawList::AddItem(const engine::UiDrawBatch& mesh, engine::Color tint, int clip) {
    if (mesh.indices.empty()) return;
    Item item;
    item.texture = mesh.texture;
    item.textureOrdinal = 0;
    item.firstVertex = int(m_itemVertices.size());
    item.vertexCount = int(mesh.vertices.size());
    item.firstIndex = int(m_itemIndices.size());
    item.indexCount = int(mesh.indices.size());
    item.minX = item.minY = INFINITY;
    item.maxX = item.maxY = -INFINITY;
    for (const engine::UiVertex& v : mesh.vertices) {
        DrawVertex d;
        // On whole pixels: a glyph's bitmap lands on the picture's pixels one for one, and every
        // rasterizer (the window's driver, the software one) covers the same pixels.
        d.x = std::round(v.position.x * m_scaleX);
        d.y = std::round((m_screenHeight - v.position.y) * m_scaleY);
        d.r = Byte(v.color.r, tint.r);
        d.g = Byte(v.color.g, tint.g);
        d.b = Byte(v.color.b, tint.b);
        d.a = Byte(v.color.a, tint.a);
        // Every texture is uploaded top row first (TextureCache), so v counts from the top.
        d.u = v.uv.x;
        d.v = 1.0f - v.uv.y;
        item.minX = std::min(item.minX, d.x);
        item.maxX = std::max(item.maxX, d.x);
        item.minY = std::min(item.minY, d.y);
        item.maxY = std::max(item.maxY, d.y);
        m_itemVertices.push_back(d);
    }
    if (clip >= 0) {
        const PixelRect& view = m_clips[size_t(clip)];
        if (view.Misses(item.minX, item.minY, item.maxX, item.maxY)) {
            m_itemVertices.resize(size_t(item.firstVertex));
            return;
        }
        if (!view.Contains(item.minX, item.minY, item.maxX, item.maxY)) {
            // Cut on the viewport's edges: the pieces replace the item's own vertices.
            m_clipped.assign(m_itemVertices.begin() + item.firstVertex, m_itemVertices.end());
            m_itemVertices.resize(size_t(item.firstVertex));
            for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
                const size_t before = m_itemIndices.size();
                ClipTriangle(m_clipped[mesh.indices[k]], m_clipped[mesh.indices[k + 1]], m_clipped[mesh.indices[k + 2]], view,
                             m_itemVertices, m_itemIndices);
                for (size_t n = before; n < m_itemIndices.size(); ++n) m_itemIndices[n] -= item.firstVertex;
            }
            item.vertexCount = int(m_itemVertices.size()) - item.firstVertex;
            item.indexCount = int(m_itemIndices.size()) - item.firstIndex;
            if (item.indexCount == 0) return;
            item.minX = std::max(item.minX, view.minX);
            item.minY = std::max(item.minY, view.minY);
            item.maxX = std::min(item.maxX, view.maxX);
            item.maxY = std::min(item.maxY, view.maxY);
            m_items.push_back(std::move(item));
            return;
        }
    }
    for (uint32_t i : mesh.indices) m_itemIndices.push_back(int(i));
    m_items.push_back(std::move(item));
}

void DrawList::AddGui(const engine::GuiDrawCall& call) {
    // The GUI's rectangles count from the top left; the engine's geometry from the bottom left.
    const engine::Rect r{call.rect.x, m_screenHeight - call.rect.y - call.rect.height, call.rect.width, call.rect.height};
    if (call.style.bBackground) {
        // Boxes a dark see-through grey, buttons a lighter one: the text stays readable over
        // any hall.
        const engine::Color32 c = call.kind == engine::GuiDrawCall::Kind::eButton ? engine::Color32{70, 70, 70, 220}
                                                                                  : engine::Color32{20, 20, 20, 160};
        AddItem(SolidQuad(r.x, r.y, r.x + r.width, r.y + r.height, c), {1, 1, 1, 1}, -1);
    }
    if (call.text.empty()) return;
    const std::shared_ptr<engine::Font> font = engine::Font::Find("");
    if (!font) return;
    // New glyphs may grow the atlas and move the ones placed before: lay out until it holds still.
    engine::UiMesh mesh;
    for (int round = 0; round < 8; ++round) {
        const uint64_t generation = font->GetAtlasGeneration();
        mesh.Clear();
        engine::Text::LayOut(mesh, r, font.get(), call.text, call.style.fontSize > 0 ? call.style.fontSize : kGuiFontSize,
                             call.style.alignment, engine::Color32::FromColor(call.style.textColor));
        if (font->GetAtlasGeneration() == generation) break;
    }
    engine::UiDrawBatch text;
    text.texture = font->GetAtlas();
    text.vertices = mesh.Vertices();
    text.indices = mesh.Indices();
    AddItem(text, {1, 1, 1, 1}, -1);
}

void DrawList::Build(engine::Scene& scene, int width, int height, int screenWidth, int screenHeight,
                     const engine::Text* caretText, const std::vector<engine::GuiDrawCall>* gui) {
    m_caretText = caretText;
    m_layers.clear();
    m_items.clear();
    m_itemVertices.clear();
    m_itemIndices.clear();
    m_vertices.clear();
    m_indices.clear();
    m_batches.clear();
    m_graphicCount = 0;
    m_clips.clear();
    if (width <= 0 || height <= 0 || screenWidth <= 0 || screenHeight <= 0) return;
    m_scaleX = float(width) / float(screenWidth);
    m_scaleY = float(height) / float(screenHeight);
    m_screenHeight = float(screenHeight);

    for (size_t i = 0; i < scene.GetRootCount(); ++i) CollectLayers(*scene.GetRoot(i), nullptr, -1, m_layers);
    std::stable_sort(m_layers.begin(), m_layers.end(), [](const Layer& a, const Layer& b) { return a.sortingOrder < b.sortingOrder; });
    for (const Layer& layer : m_layers)
        for (const auto& [g, clip] : layer.graphics) AddGraphic(*g, clip);
    if (gui)
        for (const engine::GuiDrawCall& call : *gui) AddGui(call);

    // Depth: one more than the deepest earlier item this one overlaps with another texture (the
    // same depth as one of its own texture). Items of one depth and texture never need an order
    // against other textures of that depth, since those do not overlap them.
    std::unordered_map<const engine::Texture2D*, int> ordinals;
    for (size_t j = 0; j < m_items.size(); ++j) {
        Item& b = m_items[j];
        b.textureOrdinal = ordinals.try_emplace(b.texture.get(), int(ordinals.size())).first->second;
        int depth = 0;
        for (size_t i = 0; i < j; ++i) {
            const Item& a = m_items[i];
            if (a.maxX <= b.minX || b.maxX <= a.minX || a.maxY <= b.minY || b.maxY <= a.minY) continue;
            depth = std::max(depth, a.depth + (a.texture != b.texture ? 1 : 0));
        }
        b.depth = depth;
    }
    std::vector<int> order(m_items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const Item& a = m_items[size_t(x)];
        const Item& b = m_items[size_t(y)];
        return a.depth != b.depth ? a.depth < b.depth : a.textureOrdinal < b.textureOrdinal;
    });

    m_vertices.reserve(m_itemVertices.size());
    m_indices.reserve(m_itemIndices.size());
    for (int at : order) {
        const Item& item = m_items[size_t(at)];
        if (m_batches.empty() || m_batches.back().texture != item.texture) {
            DrawBatch batch;
            batch.texture = item.texture;
            batch.firstVertex = int(m_vertices.size());
            batch.firstIndex = int(m_indices.size());
            m_batches.push_back(std::move(batch));
        }
        DrawBatch& batch = m_batches.back();
        const int base = int(m_vertices.size()) - batch.firstVertex;
        m_vertices.insert(m_vertices.end(), m_itemVertices.begin() + item.firstVertex,
                          m_itemVertices.begin() + item.firstVertex + item.vertexCount);
        for (int k = 0; k < item.indexCount; ++k) m_indices.push_back(base + m_itemIndices[size_t(item.firstIndex + k)]);
        batch.vertexCount += item.vertexCount;
        batch.indexCount += item.indexCount;
    }
}

}  // namespace render
