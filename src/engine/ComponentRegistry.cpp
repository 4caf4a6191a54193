/*
 * Keeps one mutex-guarded map from class name to factory; registering a name again replaces its
 * factory, and creating an unknown name gives nullptr.
 */
#include "engine/ComponentRegistry.h"

#include <mutex>

namespace engine {

namespace {
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, ComponentRegistry::Factory> factories;
};
Registry& TheRegistry() {
    static Registry r;
    return r;
}
}  // namespace

void ComponentRegistry::Register(std::string name, Factory factory) {
    std::lock_guard lock(TheRegistry().mutex);
    TheRegistry().factories[std::move(name)] = std::move(factory);
}

std::unique_ptr<Component> ComponentRegistry::Create(std::string_view name) {
    // The factory is copied out and called after the lock is released, so it can use the registry
    // itself without deadlocking on the non-recursive mutex.
    Factory f;
    {
        std::lock_guard lock(TheRegistry().mutex);
        auto it = TheRegistry().factories.find(std::string(name));
        if (it == TheRegistry().factories.end()) return nullptr;
        f = it->second;
    }
    return f();
}

bool ComponentRegistry::IsRegistered(std::string_view name) {
    std::lock_guard lock(TheRegistry().mutex);
    return TheRegistry().factories.count(std::string(name)) > 0;
}

}  // namespace engine
