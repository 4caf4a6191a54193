/*
 * Scrolls a content object, found by its path below this one, inside the rectangle of this object.
 * Drags, wheel input and SetNormalizedPosition all end in MoveBy, which limits the movement and
 * reports a changed position to the listeners. Positions are worked out from the screen rectangles
 * on each call, so no scroll offset is stored.
 */
#include "engine/ScrollRect.h"

#include <algorithm>

#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace engine {

namespace {
// The content's hidden extent on one axis and its offset into it.
float Normalised(float viewMin, float contentMin, float hidden) {
    // With the view at 0, the content at -50 and 200 hidden, the result is 50 / 200 = 0.25.
    // Content that fits the view gives 0, which also avoids dividing by zero.
    return hidden > 0 ? std::clamp((viewMin - contentMin) / hidden, 0.0f, 1.0f) : 0.0f;
}

void Shift(SceneObject& content, Vector2 d) {
    if (auto* rt = content.GetComponent<RectTransform>()) {
        rt->anchoredPosition.x += d.x;
        rt->anchoredPosition.y += d.y;
    } else {
        content.GetTransform().localPosition.x += d.x;
        content.GetTransform().localPosition.y += d.y;
    }
}
}  // namespace

// The empty case is caught first because Find returns the object itself for an empty path.
SceneObject* ScrollRect::GetContent() const { return content.empty() ? nullptr : GetSceneObject().Find(content); }

Vector2 ScrollRect::GetNormalizedPosition() const {
    SceneObject* c = GetContent();
    if (!c) return {};
    const Rect v = RectTransform::ScreenRectOf(GetSceneObject()), r = RectTransform::ScreenRectOf(*c);
    return {Normalised(v.x, r.x, r.width - v.width), Normalised(v.y, r.y, r.height - v.height)};
}

void ScrollRect::SetNormalizedPosition(Vector2 p) {
    SceneObject* c = GetContent();
    if (!c) return;
    const Rect v = RectTransform::ScreenRectOf(GetSceneObject()), r = RectTransform::ScreenRectOf(*c);
    const float hw = r.width - v.width, hh = r.height - v.height;
    Vector2 d;
    // The inverse of Normalised: 0.25 of 200 hidden puts the content at -50 for a view at 0, and
    // the current position is subtracted to get a delta. MoveBy then still ignores an axis that is
    // switched off.
    if (hw > 0) d.x = (v.x - std::clamp(p.x, 0.0f, 1.0f) * hw) - r.x;
    if (hh > 0) d.y = (v.y - std::clamp(p.y, 0.0f, 1.0f) * hh) - r.y;
    MoveBy(d);
}

void ScrollRect::MoveBy(Vector2 delta) {
    SceneObject* c = GetContent();
    if (!c) return;
    const Rect v = RectTransform::ScreenRectOf(GetSceneObject()), r = RectTransform::ScreenRectOf(*c);
    const Vector2 before = GetNormalizedPosition();
    // The content's corner stays within [viewport - hidden, viewport] on each axis.
    auto axis = [](bool bOn, float d, float viewMin, float contentMin, float hidden) {
        if (!bOn || hidden <= 0) return 0.0f;
        // Returns the part of the delta that fits: with the view at 0, 200 hidden and the content
        // at -190, a delta of -30 is cut to -10.
        return std::clamp(contentMin + d, viewMin - hidden, viewMin) - contentMin;
    };
    const Vector2 d{axis(horizontal, delta.x, v.x, r.x, r.width - v.width), axis(vertical, delta.y, v.y, r.y, r.height - v.height)};
    if (d.x == 0 && d.y == 0) return;
    Shift(*c, d);
    const Vector2 after = GetNormalizedPosition();
    if (!(after == before)) m_onValueChanged.Invoke(after);
}

void ScrollRect::OnDrag(PointerEventData& e) {
    if (IsActiveAndEnabled()) MoveBy(e.delta);
}

void ScrollRect::OnScroll(PointerEventData& e) {
    // Only the vertical wheel delta is negated; the horizontal one keeps its sign.
    if (IsActiveAndEnabled()) MoveBy({e.scrollDelta.x * scrollSensitivity, -e.scrollDelta.y * scrollSensitivity});
}

void ScrollRect::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const ScrollRect*>(&source)) {
        content = s->content;
        horizontal = s->horizontal;
        vertical = s->vertical;
        scrollSensitivity = s->scrollSensitivity;
    }
}

void ScrollRect::ReadProperties(PropertyReader& in) {
    in.Read("content", content);
    in.Read("horizontal", horizontal);
    in.Read("vertical", vertical);
    in.Read("scrollSensitivity", scrollSensitivity);
}

void ScrollRect::WriteProperties(PropertyWriter& out) const {
    out.Write("content", content);
    out.Write("horizontal", horizontal);
    out.Write("vertical", vertical);
    out.Write("scrollSensitivity", scrollSensitivity);
}

}  // namespace engine
