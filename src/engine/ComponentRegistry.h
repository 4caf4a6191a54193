#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/Component.h"

namespace engine {

// Creates components by class name: prefabs and bundles name their components this way.
// Classes register from an explicit start-up function (static initialisers in a static
// library are dropped by the linker when nothing else references their object file).
class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<Component>()>;

    static void Register(std::string name, Factory factory);
    template <class T>
    static void Register() {
        Register(T::kTypeName, [] { return std::make_unique<T>(); });
    }
    static std::unique_ptr<Component> Create(std::string_view name);
    static bool IsRegistered(std::string_view name);
};

}  // namespace engine
