#pragma once
#include <string>

#include "engine/Ref.h"
#include "engine/SceneObject.h"

namespace kestrel {

// The elements of the launchers' small scenes: roots with a UI raycaster of their own, and
// rectangles (centre relative to the screen's centre, size in pixels) that pointer input
// (kestrel --input "click @PATH") hits.
struct LauncherUi {
    // A new root, inactive until the launcher is set up.
    static engine::Ref<engine::SceneObject> Root(const char* name);
    // A child with a rectangle and, when bHit, an image the pointer hits.
    static engine::Ref<engine::SceneObject> Element(engine::SceneObject& parent, const char* name, float x, float y,
                                                    float width, float height, bool bHit = true);
};

}  // namespace kestrel
