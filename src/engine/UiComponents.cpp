/*
 * Makes the engine's component classes known to the ComponentRegistry through a single function
 * that can be called repeatedly. Besides UI elements the list covers animation, sprite, armature
 * and camera components.
 */
#include "engine/UiComponents.h"

#include <mutex>

#include "engine/AnimationClip.h"
#include "engine/Animator.h"
#include "engine/ArmatureComponent.h"
#include "engine/BaseRaycaster.h"
#include "engine/Button.h"
#include "engine/Camera.h"
#include "engine/Dropdown.h"
#include "engine/ComponentRegistry.h"
#include "engine/Image.h"
#include "engine/InputField.h"
#include "engine/RawImage.h"
#include "engine/RectTransform.h"
#include "engine/ScrollRect.h"
#include "engine/SkeletonGraphic.h"
#include "engine/Slider.h"
#include "engine/SpriteRenderer.h"
#include "engine/Text.h"
#include "engine/Toggle.h"

namespace engine {

void RegisterEngineUiComponents() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so they return with the list
    // complete. If a registration throws, the flag stays unset and the next call runs the whole
    // list again.
    std::call_once(once, [] {
        // A new component class needs its own line in this list to be registered here.
        ComponentRegistry::Register<RectTransform>();
        ComponentRegistry::Register<Text>();
        ComponentRegistry::Register<Image>();
        ComponentRegistry::Register<Slider>();
        ComponentRegistry::Register<Button>();
        ComponentRegistry::Register<Toggle>();
        ComponentRegistry::Register<Dropdown>();
        ComponentRegistry::Register<InputField>();
        ComponentRegistry::Register<ScrollRect>();
        ComponentRegistry::Register<RawImage>();
        ComponentRegistry::Register<GraphicRaycaster>();
        ComponentRegistry::Register<Animation>();
        ComponentRegistry::Register<Animator>();
        ComponentRegistry::Register<SpriteRenderer>();
        ComponentRegistry::Register<ArmatureComponent>();
        ComponentRegistry::Register<SkeletonGraphic>();
        ComponentRegistry::Register<Camera>();
    });
}

}  // namespace engine
