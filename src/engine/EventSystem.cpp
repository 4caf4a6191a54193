/*
 * Keeps one record per pointer id across calls and turns raw positions into handler calls on scene
 * objects. Each positional call first refreshes that record: it raycasts, stores the nearest hit
 * and sends exit and enter calls; press, move, release and scroll then act on the stored event.
 * What a press writes there (pressed object, drag object, press position) steers the moves after
 * it and is cleared by the release. The selection and the last position are shared by all
 * pointers.
 */
#include "engine/EventSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/BaseRaycaster.h"
#include "engine/Engine.h"
#include "engine/EventHandlers.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"

namespace engine {

namespace {
constexpr double kMultiClickSeconds = 0.3;  // real time between clicks that count as a series

// Whether a is b or one of b's ancestors.
bool IsAncestorOrSelf(const SceneObject* a, const SceneObject* b) {
    for (const SceneObject* o = b; o; o = o->GetParent())
        if (o == a) return true;
    return false;
}
}  // namespace

EventSystem& EventSystem::Current() { return Engine::Current().GetEventSystem(); }

std::vector<RaycastResult> EventSystem::RaycastAll(PointerEventData& e) const {
    std::vector<BaseRaycaster*> raycasters;
    const Scene& scene = Engine::Current().GetScene();
    for (size_t i = 0; i < scene.GetRootCount(); ++i) scene.GetRoot(i)->GetComponentsInChildren(raycasters);
    struct Hit {
        RaycastResult r;
        size_t module;
    };
    std::vector<Hit> hits;
    std::vector<RaycastResult> found;
    for (size_t m = 0; m < raycasters.size(); ++m) {
        if (!raycasters[m]->IsActiveAndEnabled()) continue;
        found.clear();
        PointerEventData probe = e;  // a raycaster may map the position for its own hit test
        raycasters[m]->Raycast(probe, found);
        for (auto& r : found) {
            r.screenPosition = probe.position;
            hits.push_back({std::move(r), m});
        }
    }
    // Higher sortingOrder comes first, then the later raycaster, and depth decides only within one
    // raycaster: at equal orders, a hit of raycaster 1 at depth 2 precedes one of raycaster 0 at
    // depth 9. The stable sort keeps full ties in the order they were reported.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.r.sortingOrder != b.r.sortingOrder) return a.r.sortingOrder > b.r.sortingOrder;
        if (a.module != b.module) return a.module > b.module;
        return a.r.depth > b.r.depth;
    });
    // The event goes on with the position as the raycaster of the nearest hit saw it.
    if (!hits.empty()) e.position = hits.front().r.screenPosition;
    std::vector<RaycastResult> out;
    out.reserve(hits.size());
    for (auto& h : hits) out.push_back(std::move(h.r));
    return out;
}

SceneObject* EventSystem::ObjectAt(Vector2 position) const {
    // A temporary event, so asking leaves the pointers' records and the hover state alone.
    PointerEventData e;
    e.position = position;
    auto hits = RaycastAll(e);
    return hits.empty() ? nullptr : hits.front().gameObject.Get();
}

bool EventSystem::IsPointerPressed(int pointerId) const {
    // Uses find because operator[] would create a record for a pointer not seen before.
    auto it = m_pointers.find(pointerId);
    return it != m_pointers.end() && it->second.bPressed;
}

EventSystem::Pointer& EventSystem::Update(Vector2 position, int pointerId) {
    // Creates the record on first use. Map references stay valid when a handler brings in another
    // pointer id.
    Pointer& p = m_pointers[pointerId];
    PointerEventData& e = p.data;
    e.pointerId = pointerId;
    e.delta = {position.x - e.position.x, position.y - e.position.y};
    e.position = position;
    e.used = false;
    // Stored before the raycast, which may replace e.position with a mapped one.
    m_lastPosition = position;
    auto hits = RaycastAll(e);
    e.pointerCurrentRaycast = hits.empty() ? RaycastResult{} : hits.front();
    Hover(e, e.pointerCurrentRaycast.gameObject.Get());
    return p;
}

void EventSystem::Hover(PointerEventData& e, SceneObject* target) {
    SceneObject* old = e.pointerEnter.Get();
    // A null target goes on even when old is null too, so objects still listed in hovered get
    // their exit.
    if (old == target && target) return;
    if (!target || !old) {
        // Moved out first, so exit handlers see an empty hovered list and cannot disturb this
        // loop.
        auto hovered = std::move(e.hovered);
        e.hovered.clear();
        for (auto& h : hovered)
            if (auto* o = h.Get()) ExecuteEvents::Execute<IPointerExitHandler>(o, e, &IPointerExitHandler::OnPointerExit);
        e.pointerEnter = Ref<SceneObject>();
        if (!target) return;
        old = nullptr;
    }
    // Leave the old chain up to the first ancestor shared with the new one, enter the new one.
    const SceneObject* common = nullptr;
    // Going from Panel/Button/Icon to Panel/Label finds Panel as common: Icon and Button get an
    // exit, Label an enter, Panel neither. Without a shared ancestor common stays null and both
    // chains are walked to their roots.
    for (const SceneObject* o = old; o && !common; o = o->GetParent())
        if (IsAncestorOrSelf(o, target)) common = o;
    for (SceneObject* o = old; o && o != common; o = o->GetParent()) {
        ExecuteEvents::Execute<IPointerExitHandler>(o, e, &IPointerExitHandler::OnPointerExit);
        std::erase_if(e.hovered, [o](const Ref<SceneObject>& h) { return h.Get() == o || !h; });
    }
    e.pointerEnter = Ref<SceneObject>(target);
    // Collected before the enter calls, so a handler that changes parents does not alter who is
    // entered.
    std::vector<SceneObject*> entering;
    for (SceneObject* o = target; o && o != common; o = o->GetParent()) entering.push_back(o);
    e.hovered.insert(e.hovered.begin(), entering.begin(), entering.end());  // innermost first
    for (SceneObject* o : entering) ExecuteEvents::Execute<IPointerEnterHandler>(o, e, &IPointerEnterHandler::OnPointerEnter);
}

void EventSystem::SetSelected(SceneObject* go) {
    PointerEventData e;
    e.position = m_lastPosition;
    Select(go, e);
}

void EventSystem::Select(SceneObject* go, PointerEventData& e) {
    if (m_selected.Get() == go) return;
    if (auto* old = m_selected.Get()) {
        // Cleared before the call, so GetSelected gives null during OnDeselect; during OnSelect it
        // already gives the new object.
        m_selected = Ref<SceneObject>();
        ExecuteEvents::Execute<IDeselectHandler>(old, e, &IDeselectHandler::OnDeselect);
    }
    m_selected = Ref<SceneObject>(go);
    if (go) ExecuteEvents::Execute<ISelectHandler>(go, e, &ISelectHandler::OnSelect);
}

void EventSystem::PointerDown(Vector2 position, int pointerId) {
    Pointer& p = Update(position, pointerId);
    PointerEventData& e = p.data;
    if (p.bPressed) return;  // a second press of a pressed pointer is not a new press
    SceneObject* hit = e.pointerCurrentRaycast.gameObject.Get();
    p.bPressed = true;
    e.eligibleForClick = true;
    e.delta = {};
    e.dragging = false;
    e.useDragThreshold = true;
    e.pressPosition = position;
    e.pointerPressRaycast = e.pointerCurrentRaycast;
    Select(ExecuteEvents::GetEventHandler<ISelectHandler>(hit), e);
    SceneObject* press = ExecuteEvents::ExecuteHierarchy<IPointerDownHandler>(hit, e, &IPointerDownHandler::OnPointerDown);
    if (!press) press = ExecuteEvents::GetEventHandler<IPointerClickHandler>(hit);
    const double now = Time::GetRealtimeSinceStartup();
    // The gap is measured from press to press on the same object: presses at 0.0, 0.2 and 0.45 s
    // count 1, 2, 3, while one at 0.8 s starts again at 1. lastPress is needed because the release
    // clears pointerPress.
    if (press && press == p.lastPress.Get() && now - e.clickTime < kMultiClickSeconds) ++e.clickCount;
    else e.clickCount = 1;
    e.clickTime = now;
    e.pointerPress = Ref<SceneObject>(press);
    e.rawPointerPress = Ref<SceneObject>(hit);
    p.lastPress = e.pointerPress;
    // Looked up apart from the press object, so a button inside a scrolling list can take the
    // press while the list takes the drag.
    e.pointerDrag = Ref<SceneObject>(ExecuteEvents::GetEventHandler<IDragHandler>(hit));
    if (auto* d = e.pointerDrag.Get())
        ExecuteEvents::Execute<IInitializePotentialDragHandler>(d, e, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
}

void EventSystem::Drag(Pointer& p) {
    PointerEventData& e = p.data;
    SceneObject* drag = e.pointerDrag.Get();
    if (!p.bPressed || !drag) return;
    if (!e.dragging) {
        const float dx = e.position.x - e.pressPosition.x, dy = e.position.y - e.pressPosition.y;
        // With a threshold of 10, an offset of (6, 7) is about 9.2 and waits, while (6, 8) is
        // exactly 10 and starts the drag. A handler can clear useDragThreshold after the press to
        // start without this distance.
        if (e.useDragThreshold && std::sqrt(dx * dx + dy * dy) < float(pixelDragThreshold)) return;
        ExecuteEvents::Execute<IBeginDragHandler>(drag, e, &IBeginDragHandler::OnBeginDrag);
        e.dragging = true;
    }
    // Clearing pointerPress makes this happen once per drag and keeps the release from sending a
    // second pointer-up. When press and drag are the same object it stays pressed and can still be
    // clicked.
    if (SceneObject* press = e.pointerPress.Get(); press && press != drag) {
        ExecuteEvents::Execute<IPointerUpHandler>(press, e, &IPointerUpHandler::OnPointerUp);
        e.eligibleForClick = false;
        e.pointerPress = Ref<SceneObject>();
        e.rawPointerPress = Ref<SceneObject>();
    }
    if (e.IsPointerMoving())
        if (auto* d = e.pointerDrag.Get()) ExecuteEvents::Execute<IDragHandler>(d, e, &IDragHandler::OnDrag);
}

void EventSystem::PointerMove(Vector2 position, int pointerId) {
    Pointer& p = Update(position, pointerId);
    Drag(p);
}

void EventSystem::PointerUp(Vector2 position, int pointerId) {
    Pointer& p = Update(position, pointerId);
    if (!p.bPressed) return;
    Drag(p);  // the last stretch of a drag before the release
    PointerEventData& e = p.data;
    SceneObject* hit = e.pointerCurrentRaycast.gameObject.Get();
    if (auto* press = e.pointerPress.Get()) ExecuteEvents::Execute<IPointerUpHandler>(press, e, &IPointerUpHandler::OnPointerUp);
    // Looked up from what is under the pointer now, so a release over another click handler sends
    // no click.
    SceneObject* clickHandler = ExecuteEvents::GetEventHandler<IPointerClickHandler>(hit);
    if (auto* press = e.pointerPress.Get(); press && press == clickHandler && e.eligibleForClick)
        ExecuteEvents::Execute<IPointerClickHandler>(press, e, &IPointerClickHandler::OnPointerClick);
    if (e.pointerDrag && e.dragging) ExecuteEvents::ExecuteHierarchy<IDropHandler>(hit, e, &IDropHandler::OnDrop);
    e.eligibleForClick = false;
    e.pointerPress = Ref<SceneObject>();
    e.rawPointerPress = Ref<SceneObject>();
    // dragging and pointerDrag are reset only after this call, so the drop and end-drag handlers
    // can still read them.
    if (auto* d = e.pointerDrag.Get(); d && e.dragging)
        ExecuteEvents::Execute<IEndDragHandler>(d, e, &IEndDragHandler::OnEndDrag);
    e.dragging = false;
    e.pointerDrag = Ref<SceneObject>();
    // Reset last: IsPointerPressed still returns true inside the release handlers.
    p.bPressed = false;
}

// The release raycasts again, so if a press handler changes what lies under the point, the click
// may not follow.
void EventSystem::Click(Vector2 position, int pointerId) {
    PointerDown(position, pointerId);
    PointerUp(position, pointerId);
}

void EventSystem::Scroll(Vector2 position, Vector2 delta, int pointerId) {
    Pointer& p = Update(position, pointerId);
    p.data.scrollDelta = delta;
    ExecuteEvents::ExecuteHierarchy<IScrollHandler>(p.data.pointerCurrentRaycast.gameObject.Get(), p.data,
                                                    &IScrollHandler::OnScroll);
    // The record outlives this call, so a delta left here would show up in the pointer's later
    // events.
    p.data.scrollDelta = {};
}

void EventSystem::UpdateSelected() {
    SceneObject* selected = m_selected.Get();
    if (!selected) return;
    PointerEventData e;
    e.position = m_lastPosition;
    ExecuteEvents::Execute<IUpdateSelectedHandler>(selected, e, &IUpdateSelectedHandler::OnUpdateSelected);
}

}  // namespace engine
