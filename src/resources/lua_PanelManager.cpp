#include "resources/PanelManager.h"
#include "scripting/binding/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(PanelManager) {
    b.Class<kestrel::PanelManager, kestrel::Manager>("PanelManager", "Kestrel");
}

}  // namespace kestrel::lua
