#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/Asset.h"
#include "engine/BundleFile.h"

namespace engine {

// The manifest asset ("AssetBundleManifest") of a set of bundles: every bundle path in order,
// and each bundle's direct and complete (transitive) dependencies.
class AssetBundleManifest : public Asset {
public:
    AssetBundleManifest(std::string name, ManifestData data);
    const char* AssetTypeName() const override { return "AssetBundleManifest"; }

    std::vector<std::string> GetAllAssetBundles() const;
    // Empty for a bundle the manifest does not list.
    std::vector<std::string> GetDirectDependencies(std::string_view bundle) const;
    std::vector<std::string> GetAllDependencies(std::string_view bundle) const;
    const ManifestData& GetData() const { return m_data; }

private:
    const ManifestData::Bundle* Find(std::string_view bundle) const;
    ManifestData m_data;
    std::unordered_map<std::string, size_t> m_index;
};

}  // namespace engine
