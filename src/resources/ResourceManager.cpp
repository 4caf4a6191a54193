#include "resources/ResourceManager.h"

namespace kestrel {

void ResourceManager::Initialize(const std::string& manifestName, std::function<void()> onDone) {
    (void)manifestName;
    if (onDone) onDone();
}

}  // namespace kestrel
