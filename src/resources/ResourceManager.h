#pragma once
#include <functional>
#include <string>

#include "facades/Manager.h"

namespace kestrel {

// The facade's bundles and resource index. For now the entry point the game manager calls:
// Initialize reads the manifest and calls onDone when the bundles can be loaded (at once here).
// The resource subsystem fills it in.
class ResourceManager : public Manager {
    KESTREL_COMPONENT(ResourceManager, Manager)

public:
    void Initialize(const std::string& manifestName, std::function<void()> onDone);
};

}  // namespace kestrel
