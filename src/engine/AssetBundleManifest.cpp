/*
 * Answers queries about a set of bundles from the manifest data it owns, using a hash index from
 * bundle name to list position.
 */
#include "engine/AssetBundleManifest.h"

namespace engine {

AssetBundleManifest::AssetBundleManifest(std::string name, ManifestData data) : m_data(std::move(data)) {
    SetName(std::move(name));
    // emplace keeps the first entry for a repeated name, so a later duplicate still appears in
    // GetAllAssetBundles but its dependencies cannot be looked up.
    for (size_t i = 0; i < m_data.bundles.size(); ++i) m_index.emplace(m_data.bundles[i].name, i);
}

// The pointer leads into m_data, so it must not outlive the manifest.
const ManifestData::Bundle* AssetBundleManifest::Find(std::string_view bundle) const {
    auto it = m_index.find(std::string(bundle));
    return it == m_index.end() ? nullptr : &m_data.bundles[it->second];
}

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
    std::vector<std::string> out;
    out.reserve(m_data.bundles.size());
    for (const auto& b : m_data.bundles) out.push_back(b.name);
    return out;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(std::string_view bundle) const {
    const auto* b = Find(bundle);
    return b ? b->direct : std::vector<std::string>{};
}

std::vector<std::string> AssetBundleManifest::GetAllDependencies(std::string_view bundle) const {
    const auto* b = Find(bundle);
    return b ? b->all : std::vector<std::string>{};
}

}  // namespace engine
