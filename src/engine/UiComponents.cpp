#include "engine/UiComponents.h"

#include <mutex>

#include "engine/Button.h"
#include "engine/ComponentRegistry.h"
#include "engine/Image.h"
#include "engine/RectTransform.h"
#include "engine/Slider.h"
#include "engine/Text.h"

namespace engine {

void RegisterEngineUiComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentRegistry::Register<RectTransform>();
        ComponentRegistry::Register<Text>();
        ComponentRegistry::Register<Image>();
        ComponentRegistry::Register<Slider>();
        ComponentRegistry::Register<Button>();
    });
}

}  // namespace engine
