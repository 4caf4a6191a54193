/*
 * Registers the UI component classes with the engine's registry, once per process.
 */
#include "ui/UiComponents.h"

#include <mutex>

#include "engine/ComponentRegistry.h"
#include "ui/FontGradient.h"
#include "ui/GraphicRaycaster3d.h"
#include "ui/HyperlinkText.h"
#include "ui/PageCurlBook.h"
#include "ui/TextSpacing.h"

namespace kestrel {

void RegisterUiComponents() {
    static std::once_flag once;
    // More than one Lua binding calls this; call_once lets the first call register and makes the
    // later ones return without effect.
    std::call_once(once, [] {
        engine::ComponentRegistry::Register<TextSpacing>();
        engine::ComponentRegistry::Register<FontGradient>();
        engine::ComponentRegistry::Register<GraphicRaycaster3d>();
        engine::ComponentRegistry::Register<HyperlinkText>();
        engine::ComponentRegistry::Register<PageCurlBook>();
        engine::ComponentRegistry::Register<BookPageGraphic>();
    });
}

}  // namespace kestrel
