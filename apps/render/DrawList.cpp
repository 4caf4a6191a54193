#include "DrawList.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/BaseRaycaster.h"
#include "engine/Graphic.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Selectable.h"
#include "engine/Text.h"
#include "engine/SceneObject.h"

namespace render {


namespace {
uint8_t Byte(uint8_t c, float tint) {
    return tint >= 1.0f ? c : uint8_t(std::lround(float(c) * std::clamp(tint, 0.0f, 1.0f)));
}
}  // namespace

void DrawList::CollectLayers(const engine::SceneObject& o, Layer* layer, std::vector<Layer>& layers) {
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
        if (g->IsActiveAndEnabled()) layers[index].graphics.push_back(g);
    for (size_t i = 0; i < o.GetChildCount(); ++i) CollectLayers(*o.GetChild(i), &layers[index], layers);
}

void DrawList::AddGraphic(engine::Graphic& g) {
    m_scratch.batches.clear();
    engine::AppendToDrawList(g, m_scratch);
    if (m_scratch.batches.empty()) {
        if (&g == m_caretText) AddCaret(*m_caretText);
        return;
    }
    const engine::UiDrawBatch& mesh = m_scratch.batches.front();
    for (uint32_t i : mesh.indices)
        if (i >= mesh.vertices.size()) return;  // a broken mesh draws nothing
    // A button's (a selectable's) state tints the graphics of its own object.
    engine::Color tint{1, 1, 1, 1};
    if (auto* selectable = g.GetSceneObject().GetComponent<engine::Selectable>()) tint = selectable->GetStateTint();
    AddItem(mesh, tint);
    ++m_graphicCount;
    if (&g == m_caretText) AddCaret(*m_caretText);
}

void DrawList::AddCaret(const engine::Text& text) {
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
    engine::UiDrawBatch caret;
    const engine::Color32 c = engine::Color32::FromColor(text.color);
    const float y0 = midY - h / 2, y1 = midY + h / 2;
    caret.vertices = {{{x, y0, 0}, c, {0, 0}}, {{x, y1, 0}, c, {0, 1}}, {{x + w, y1, 0}, c, {1, 1}}, {{x + w, y0, 0}, c, {1, 0}}};
    caret.indices = {0, 1, 2, 2, 3, 0};
    AddItem(caret, {1, 1, 1, 1});
}

void DrawList::AddItem(const engine::UiDrawBatch& mesh, engine::Color tint) {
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
    for (uint32_t i : mesh.indices) m_itemIndices.push_back(int(i));
    m_items.push_back(std::move(item));
}

void DrawList::Build(engine::Scene& scene, int width, int height, int screenWidth, int screenHeight,
                     const engine::Text* caretText) {
    m_caretText = caretText;
    m_layers.clear();
    m_items.clear();
    m_itemVertices.clear();
    m_itemIndices.clear();
    m_vertices.clear();
    m_indices.clear();
    m_batches.clear();
    m_graphicCount = 0;
    if (width <= 0 || height <= 0 || screenWidth <= 0 || screenHeight <= 0) return;
    m_scaleX = float(width) / float(screenWidth);
    m_scaleY = float(height) / float(screenHeight);
    m_screenHeight = float(screenHeight);

    for (size_t i = 0; i < scene.GetRootCount(); ++i) CollectLayers(*scene.GetRoot(i), nullptr, m_layers);
    std::stable_sort(m_layers.begin(), m_layers.end(), [](const Layer& a, const Layer& b) { return a.sortingOrder < b.sortingOrder; });
    for (const Layer& layer : m_layers)
        for (engine::Graphic* g : layer.graphics) AddGraphic(*g);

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
