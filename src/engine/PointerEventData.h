#pragma once
#include <cstdint>
#include <vector>

#include "engine/Ref.h"
#include "engine/Vector3.h"

namespace engine {

class SceneObject;
class Graphic;
class BaseRaycaster;

// One hit of a pointer raycast: the graphic's object, the raycaster that found it, and the
// order it was found in (higher is nearer the viewer).
struct RaycastResult {
    Ref<SceneObject> gameObject;
    Ref<Graphic> graphic;
    const BaseRaycaster* module = nullptr;
    int sortingOrder = 0;  // of the raycaster
    int depth = 0;         // draw order within the raycaster
    Vector2 screenPosition;  // the pointer's position as the raycaster used it
    bool IsValid() const { return static_cast<bool>(gameObject); }
};

// What the event system tells a handler about a pointer. Screen positions are in pixels,
// origin at the bottom left, y up (the same frame the UI rectangles are laid out in).
struct PointerEventData {
    int pointerId = 0;
    Vector2 position;       // now
    Vector2 delta;          // since the previous event of this pointer
    Vector2 pressPosition;  // where the current press began
    Vector2 scrollDelta;
    int clickCount = 0;     // clicks in a row, each within 0.3 s of real time of the previous one
    double clickTime = 0;   // real time of the last click
    bool eligibleForClick = false;
    bool dragging = false;
    bool useDragThreshold = true;
    bool used = false;      // a handler may mark the event as used
    Ref<SceneObject> pointerEnter;     // the object under the pointer (the hit, not its handler)
    Ref<SceneObject> pointerPress;     // the object that took the press
    Ref<SceneObject> rawPointerPress;  // the object hit at the press
    Ref<SceneObject> pointerDrag;      // the object that takes the drag
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;
    std::vector<Ref<SceneObject>> hovered;  // pointerEnter and its ancestors, innermost first

    void Use() { used = true; }
    bool IsPointerMoving() const { return delta.x != 0 || delta.y != 0; }
};

}  // namespace engine
