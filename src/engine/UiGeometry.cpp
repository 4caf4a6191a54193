/*
 * Gathers the meshes of a scene's active graphics into batches that share a texture, and keeps the
 * list of graphics to rebuild. BuildUiDrawList walks the object tree and appends each mesh moved
 * to its screen position. UiGeometry works separately from that walk, on graphics that added
 * themselves.
 */
#include "engine/UiGeometry.h"

#include <algorithm>

#include "engine/Graphic.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/SceneObject.h"
#include "engine/Texture2D.h"

namespace engine {

size_t UiDrawList::VertexCount() const {
    size_t n = 0;
    for (auto& b : batches) n += b.vertices.size();
    return n;
}

void AppendToDrawList(Graphic& g, UiDrawList& list) {
    const UiMesh& mesh = g.GetMesh();
    if (mesh.IndexCount() == 0) return;
    std::shared_ptr<Texture2D> tex = g.GetMainTexture();
    const uint64_t id = tex ? tex->GetInstanceId() : 0;
    // Only the last batch may grow, which preserves the drawing order: textures A, B, A make three
    // batches. Graphics without a texture share id 0.
    if (list.batches.empty() || list.batches.back().textureId != id) {
        list.batches.push_back({});
        list.batches.back().texture = std::move(tex);
        list.batches.back().textureId = id;
    }
    UiDrawBatch& b = list.batches.back();
    // The mesh's origin is the pivot of the graphic's rectangle.
    const SceneObject& o = g.GetSceneObject();
    const Rect r = RectTransform::ScreenRectOf(o);
    const auto* rt = o.GetComponent<RectTransform>();
    const Vector2 pivot = rt ? rt->pivot : Vector2{0.5f, 0.5f};
    // A rectangle at x = 100, 200 wide, with pivot 0.5 puts the mesh's origin at x = 200.
    const Vector3 origin{r.x + r.width * pivot.x, r.y + r.height * pivot.y, o.GetTransform().localPosition.z};
    // Mesh indices start at 0, so they are shifted past the vertices already in the batch: with 8
    // there, index 2 becomes 10.
    const auto base = uint32_t(b.vertices.size());
    for (const UiVertex& v : mesh.Vertices()) {
        UiVertex s = v;
        s.position = v.position + origin;
        b.vertices.push_back(s);
    }
    for (uint32_t i : mesh.Indices()) b.indices.push_back(base + i);
}

namespace {
void Collect(SceneObject& o, UiDrawList& list) {
    // An inactive object ends the walk for its whole subtree.
    if (!o.IsActiveInHierarchy()) return;
    // An object's own graphics come before its children's, so children are drawn later.
    for (auto* g : o.GetComponents<Graphic>())
        if (g->IsActiveAndEnabled()) AppendToDrawList(*g, list);
    for (size_t i = 0; i < o.GetChildCount(); ++i) Collect(*o.GetChild(i), list);
}
}  // namespace

UiDrawList BuildUiDrawList(Scene& scene) {
    UiDrawList list;
    for (size_t i = 0; i < scene.GetRootCount(); ++i) Collect(*scene.GetRoot(i), list);
    return list;
}

// Graphics add themselves when enabled and remove themselves when disabled, so a graphic is
// listed at most once.
void UiGeometry::Add(Graphic* g) { m_graphics.emplace_back(g); }

void UiGeometry::Remove(Graphic* g) {
    std::erase_if(m_graphics, [g](const Ref<Graphic>& r) { return !r || r.Get() == g; });
}

int UiGeometry::RebuildDirty() {
    int n = 0;
    bool bGone = false;
    // A rebuild may enable or disable graphics: walk by index over the list as it was.
    const size_t count = m_graphics.size();
    // Graphics added during the walk wait for the next call; the second bound covers a list that
    // shrank.
    for (size_t i = 0; i < count && i < m_graphics.size(); ++i) {
        Graphic* g = m_graphics[i].Get();
        if (!g) {
            bGone = true;
            continue;
        }
        if (g->IsActiveAndEnabled() && g->Rebuild()) ++n;
    }
    // Erased after the loop, so the walk's indices do not shift.
    if (bGone) std::erase_if(m_graphics, [](const Ref<Graphic>& r) { return !r; });
    return n;
}

}  // namespace engine
