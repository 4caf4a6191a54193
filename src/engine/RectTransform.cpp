/*
 * Computes screen rectangles from anchors, size and pivot, and copies, reads and writes those
 * settings. A rectangle is worked out by recursion from the root down and nothing is cached, so
 * each call reflects the current values of the whole parent chain.
 */
#include "engine/RectTransform.h"

#include "engine/Engine.h"
#include "engine/SceneObject.h"

namespace engine {

Rect RectTransform::ScreenRectOf(const SceneObject& object) {
    Rect parent;
    if (const SceneObject* p = object.GetParent()) {
        parent = ScreenRectOf(*p);
    } else if (Engine::HasCurrent()) {
        const auto& app = Engine::Current().GetAppState();
        parent = {0, 0, float(app.screenWidth), float(app.screenHeight)};
    }
    const auto* rt = object.GetComponent<RectTransform>();
    if (!rt) return parent;
    // In an 800 by 600 parent, anchors of 0 and 1 with sizeDelta.x -20 and pivot 0.5 give a width
    // of 780, px 400 and a left edge of 10. With both anchors at 0.5 the span is 0, so sizeDelta
    // alone is the size.
    const float minX = parent.x + parent.width * rt->anchorMin.x, maxX = parent.x + parent.width * rt->anchorMax.x;
    const float minY = parent.y + parent.height * rt->anchorMin.y, maxY = parent.y + parent.height * rt->anchorMax.y;
    const float w = maxX - minX + rt->sizeDelta.x, h = maxY - minY + rt->sizeDelta.y;
    const Vector3& local = object.GetTransform().localPosition;
    const float px = minX + (maxX - minX) * rt->pivot.x + rt->anchoredPosition.x + local.x;
    const float py = minY + (maxY - minY) * rt->pivot.y + rt->anchoredPosition.y + local.y;
    return {px - w * rt->pivot.x, py - h * rt->pivot.y, w, h};
}

Rect RectTransform::GetScreenRect() const { return ScreenRectOf(GetSceneObject()); }

void RectTransform::CopyFrom(const Component& source) {
    // A source of another type leaves the settings unchanged.
    if (auto* s = dynamic_cast<const RectTransform*>(&source)) {
        anchorMin = s->anchorMin;
        anchorMax = s->anchorMax;
        anchoredPosition = s->anchoredPosition;
        sizeDelta = s->sizeDelta;
        pivot = s->pivot;
    }
}

void RectTransform::ReadProperties(PropertyReader& in) {
    in.Read("anchorMin", anchorMin);
    in.Read("anchorMax", anchorMax);
    in.Read("anchoredPosition", anchoredPosition);
    in.Read("sizeDelta", sizeDelta);
    in.Read("pivot", pivot);
}

void RectTransform::WriteProperties(PropertyWriter& out) const {
    out.Write("anchorMin", anchorMin);
    out.Write("anchorMax", anchorMax);
    out.Write("anchoredPosition", anchoredPosition);
    out.Write("sizeDelta", sizeDelta);
    out.Write("pivot", pivot);
}

}  // namespace engine
