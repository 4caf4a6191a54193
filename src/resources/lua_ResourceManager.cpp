#include "resources/ResourceManager.h"
#include "scripting/binding/Bindings.h"

namespace kestrel::lua {

// The operations of ResourceManager that exist so far.
KESTREL_LUA_BINDING(ResourceManager) {
    b.Class<kestrel::ResourceManager, kestrel::Manager>("ResourceManager", "Kestrel")
        .Method("Initialize", [](kestrel::ResourceManager& r, std::string manifest, std::function<void()> done) {
            r.Initialize(manifest, std::move(done));
        });
}

}  // namespace kestrel::lua
