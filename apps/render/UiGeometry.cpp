/*
 * Turns one UI graphic into a single textured quad. The graphic's screen rectangle gives the
 * corners, its colour goes on all four, and the texture region comes from the sprite or from the
 * raw image's own rectangle. The kind of graphic is found by dynamic_cast. The mesh is emptied
 * first, so a false return leaves it without triangles or texture.
 */
#include "UiGeometry.h"

#include "engine/Graphic.h"
#include "engine/Image.h"
#include "engine/RawImage.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace render {

namespace {
void AddQuad(UiMesh& mesh, const engine::Rect& r, const engine::Color& c, const engine::Rect& uv) {
    // Offsets the indices past vertices already in the mesh: with 4 present, the new quad uses 4,
    // 5, 6 and 6, 7, 4, two triangles sharing a diagonal.
    const int base = int(mesh.vertices.size());
    mesh.vertices.push_back({{r.x, r.y}, c, {uv.x, uv.y}});
    mesh.vertices.push_back({{r.x, r.y + r.height}, c, {uv.x, uv.y + uv.height}});
    mesh.vertices.push_back({{r.x + r.width, r.y + r.height}, c, {uv.x + uv.width, uv.y + uv.height}});
    mesh.vertices.push_back({{r.x + r.width, r.y}, c, {uv.x + uv.width, uv.y}});
    for (int i : {0, 1, 2, 2, 3, 0}) mesh.indices.push_back(base + i);
}
}  // namespace

bool ReadGraphicMesh(const engine::Graphic& graphic, UiMesh& mesh) {
    mesh.Clear();
    const engine::Rect rect = engine::RectTransform::ScreenRectOf(graphic.GetSceneObject());
    if (rect.width <= 0 || rect.height <= 0) return false;
    if (auto* image = dynamic_cast<const engine::Image*>(&graphic)) {
        engine::Rect uv{0, 0, 1, 1};
        if (const auto& sprite = image->GetSprite(); sprite && sprite->GetTexture()) {
            const auto& t = sprite->GetTexture();
            const engine::Rect& s = sprite->GetRect();
            // A sprite at x 64, 32 wide, on a 256 wide texture gives u 0.25 and width 0.125. A
            // texture without a size keeps the full 0..1 range, which avoids dividing by zero.
            if (t->GetWidth() > 0 && t->GetHeight() > 0)
                uv = {s.x / t->GetWidth(), s.y / t->GetHeight(), s.width / t->GetWidth(), s.height / t->GetHeight()};
            mesh.texture = t;
        }
        AddQuad(mesh, rect, graphic.color, uv);
        return true;
    }
    if (auto* raw = dynamic_cast<const engine::RawImage*>(&graphic)) {
        mesh.texture = raw->texture;
        AddQuad(mesh, rect, graphic.color, raw->uvRect);
        return true;
    }
    return false;
}

}  // namespace render
