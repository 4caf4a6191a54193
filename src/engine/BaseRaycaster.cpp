/*
 * Hit-tests a raycaster's subtree by walking it depth first, parents before children. One depth
 * counter runs through the whole recursion, so a graphic visited later gets a higher depth and
 * counts as lying on top.
 */
#include "engine/BaseRaycaster.h"

#include "engine/Graphic.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace engine {

namespace {
void CollectHits(SceneObject& o, const BaseRaycaster& self, Vector2 p, int& depth, std::vector<RaycastResult>& out) {
    if (!o.IsActiveInHierarchy()) return;
    // Only an active, enabled nested raycaster ends the walk here; under a disabled one the
    // graphics still belong to this raycaster.
    if (&o != &self.GetSceneObject())
        if (auto* other = o.GetComponent<BaseRaycaster>(); other && other->IsActiveAndEnabled()) return;
    bool bRectKnown = false;
    Rect rect;
    for (auto* g : o.GetComponents<Graphic>()) {
        // Counted before the filters, so depth is the place in the walk: if the second of three
        // graphics is no target, the others keep 1 and 3.
        ++depth;
        if (!g->raycastTarget || !g->IsActiveAndEnabled()) continue;
        // The rectangle is worked out at most once per object, and only if some graphic needs it.
        if (!bRectKnown) {
            rect = RectTransform::ScreenRectOf(o);
            bRectKnown = true;
        }
        if (!rect.Contains(p.x, p.y) || !g->IsRaycastLocationValid(p, rect)) continue;
        RaycastResult r;
        r.gameObject = Ref<SceneObject>(&o);
        r.graphic = Ref<Graphic>(g);
        r.module = &self;
        r.sortingOrder = self.sortingOrder;
        r.depth = depth;
        r.screenPosition = p;
        out.push_back(std::move(r));
    }
    for (size_t i = 0; i < o.GetChildCount(); ++i) CollectHits(*o.GetChild(i), self, p, depth, out);
}
}  // namespace

void GraphicRaycaster::Raycast(PointerEventData& e, std::vector<RaycastResult>& out) {
    int depth = 0;
    CollectHits(GetSceneObject(), *this, e.position, depth, out);
}

void GraphicRaycaster::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const GraphicRaycaster*>(&source)) sortingOrder = s->sortingOrder;
}
void GraphicRaycaster::ReadProperties(PropertyReader& in) { in.Read("sortingOrder", sortingOrder); }
void GraphicRaycaster::WriteProperties(PropertyWriter& out) const { out.Write("sortingOrder", sortingOrder); }

}  // namespace engine
