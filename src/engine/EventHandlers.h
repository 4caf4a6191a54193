#pragma once
// The UI event system's handler interfaces. A component that implements one of them receives
// that event when the event system delivers it to the component's object (only while the
// component is active and enabled):
//
//     class Knob : public engine::Behaviour, public engine::IPointerClickHandler {
//         void OnPointerClick(engine::PointerEventData& e) override { ... }
//     };
//
// Pointer events go to the nearest object, from the one hit upwards, that has a handler for
// them (so a label inside a button does not swallow the button's clicks).
#include <string>
#include <vector>

#include "engine/PointerEventData.h"
#include "engine/Ref.h"
#include "engine/SafeCall.h"
#include "engine/SceneObject.h"

namespace engine {

struct IEventSystemHandler {
    virtual ~IEventSystemHandler() = default;
};
struct IPointerEnterHandler : virtual IEventSystemHandler {
    virtual void OnPointerEnter(PointerEventData& e) = 0;
};
struct IPointerExitHandler : virtual IEventSystemHandler {
    virtual void OnPointerExit(PointerEventData& e) = 0;
};
struct IPointerDownHandler : virtual IEventSystemHandler {
    virtual void OnPointerDown(PointerEventData& e) = 0;
};
struct IPointerUpHandler : virtual IEventSystemHandler {
    virtual void OnPointerUp(PointerEventData& e) = 0;
};
struct IPointerClickHandler : virtual IEventSystemHandler {
    virtual void OnPointerClick(PointerEventData& e) = 0;
};
struct IInitializePotentialDragHandler : virtual IEventSystemHandler {
    virtual void OnInitializePotentialDrag(PointerEventData& e) = 0;
};
struct IBeginDragHandler : virtual IEventSystemHandler {
    virtual void OnBeginDrag(PointerEventData& e) = 0;
};
struct IDragHandler : virtual IEventSystemHandler {
    virtual void OnDrag(PointerEventData& e) = 0;
};
struct IEndDragHandler : virtual IEventSystemHandler {
    virtual void OnEndDrag(PointerEventData& e) = 0;
};
struct IDropHandler : virtual IEventSystemHandler {
    virtual void OnDrop(PointerEventData& e) = 0;
};
struct IScrollHandler : virtual IEventSystemHandler {
    virtual void OnScroll(PointerEventData& e) = 0;
};
struct ISelectHandler : virtual IEventSystemHandler {
    virtual void OnSelect(PointerEventData& e) = 0;
};
struct IDeselectHandler : virtual IEventSystemHandler {
    virtual void OnDeselect(PointerEventData& e) = 0;
};
struct IUpdateSelectedHandler : virtual IEventSystemHandler {
    virtual void OnUpdateSelected(PointerEventData& e) = 0;
};

// Delivery of one event kind to objects.
namespace ExecuteEvents {

template <class H>
bool HasHandler(const SceneObject* go) {
    if (!go || !go->IsActiveInHierarchy()) return false;
    for (auto& c : go->Components())
        if (dynamic_cast<H*>(c.get()) && !c->IsDestroyed() && c->IsActiveAndEnabled()) return true;
    return false;
}

// Calls the handler on every active and enabled component of go that implements H. Handlers
// added or removed during the delivery count from the next event; an exception from one
// handler is logged and the others still run. Returns whether there was any handler.
template <class H>
bool Execute(SceneObject* go, PointerEventData& data, void (H::*fn)(PointerEventData&)) {
    if (!HasHandler<H>(go)) return false;
    std::vector<Ref<Component>> targets;
    for (auto& c : go->Components())
        if (dynamic_cast<H*>(c.get())) targets.emplace_back(c.get());
    for (auto& ref : targets) {
        Component* c = ref.Get();
        if (!c || !c->IsActiveAndEnabled()) continue;
        H* h = dynamic_cast<H*>(c);
        SafeCall([&] { (h->*fn)(data); }, [c] { return c->DescribeStep("event handler"); });
    }
    return true;
}

// The nearest object from go upwards that handles H, or nullptr.
template <class H>
SceneObject* GetEventHandler(SceneObject* go) {
    for (SceneObject* o = go; o; o = o->GetParent())
        if (HasHandler<H>(o)) return o;
    return nullptr;
}

// Delivers to the nearest handler from go upwards; returns the object that took it.
template <class H>
SceneObject* ExecuteHierarchy(SceneObject* go, PointerEventData& data, void (H::*fn)(PointerEventData&)) {
    SceneObject* target = GetEventHandler<H>(go);
    if (target) Execute<H>(target, data, fn);
    return target;
}

}  // namespace ExecuteEvents

}  // namespace engine
