#pragma once
#include <map>
#include <vector>

#include "engine/PointerEventData.h"
#include "engine/Ref.h"
#include "engine/Vector3.h"

namespace engine {

class SceneObject;

// The UI event system of one engine: turns pointer input into the handler calls of
// EventHandlers.h on the objects the raycasters find. The host's input and the tests drive it
// through PointerDown / PointerMove / PointerUp (each delivers its events at once); the frame
// loop calls Process once per frame, before the updates, for the selected object's
// update-selected event.
//
// A press goes to the nearest pointer-down handler from the hit object upwards (or, without
// one, to the nearest click handler); the release sends pointer-up to that object, then a
// click when the release lands on the same click handler, then drop on the object under the
// pointer and drag-end when a drag was running. A drag begins once the pointer has moved
// pixelDragThreshold pixels from the press; if the drag goes to another object than the
// press, the press is released there and no click follows. Enter and exit go to every object
// of the hovered chain that the pointer enters or leaves. A press selects the nearest select
// handler above the hit object (deselecting the previous one); a press on nothing selectable
// clears the selection.
class EventSystem {
public:
    static EventSystem& Current();  // the current engine's

    void PointerDown(Vector2 position, int pointerId = 0);
    void PointerMove(Vector2 position, int pointerId = 0);
    void PointerUp(Vector2 position, int pointerId = 0);
    // Down and up at one point.
    void Click(Vector2 position, int pointerId = 0);
    void Scroll(Vector2 position, Vector2 delta, int pointerId = 0);

    // Everything under the event's position, nearest first. The event's position becomes the
    // one the nearest hit's raycaster used (raycasters of a UI drawn into a part of the screen
    // map it).
    std::vector<RaycastResult> RaycastAll(PointerEventData& e) const;
    // The nearest hit at a screen point, or nullptr.
    SceneObject* ObjectAt(Vector2 position) const;

    SceneObject* GetSelected() const { return m_selected.Get(); }
    void SetSelected(SceneObject* go);
    // The latest position of any pointer (screen pixels, origin bottom left).
    Vector2 GetPointerPosition() const { return m_lastPosition; }
    bool IsPointerPressed(int pointerId = 0) const;

    int pixelDragThreshold = 10;

    void Process() {
        if (m_selected.Get()) UpdateSelected();  // nothing to do in most frames
    }

private:
    struct Pointer {
        PointerEventData data;
        bool bPressed = false;
        Ref<SceneObject> lastPress;
    };
    Pointer& Update(Vector2 position, int pointerId);
    void Hover(PointerEventData& e, SceneObject* target);
    void Drag(Pointer& p);
    void Select(SceneObject* go, PointerEventData& e);
    void UpdateSelected();

    std::map<int, Pointer> m_pointers;
    Ref<SceneObject> m_selected;
    Vector2 m_lastPosition;
};

}  // namespace engine
