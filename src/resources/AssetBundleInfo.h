#pragma once
#include <memory>

#include "engine/AssetBundle.h"

namespace kestrel {

// One opened bundle of a ResourceManager and its reference count (0 when just opened; +1 per
// request served from it and per load of a bundle that depends on it).
struct AssetBundleInfo {
    std::shared_ptr<engine::AssetBundle> m_AssetBundle;
    int m_ReferencedCount = 0;
};

}  // namespace kestrel
