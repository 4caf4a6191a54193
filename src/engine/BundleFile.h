#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AssetType.h"

namespace engine {

// The bundle file layout (docs/formats.md, "Bundles"): a header, a directory of named, typed
// entries and a data area. BundleFile reads and checks it; BundleBuilder writes it.
struct BundleEntry {
    std::string name;
    AssetKind kind = AssetKind::eTextAsset;
    uint32_t width = 0, height = 0;  // sprites
    uint64_t offset = 0;             // within the data area
    uint64_t size = 0;
};

class BundleFile {
public:
    static constexpr char kMagic[8] = {'K', 'S', 'T', 'B', 'N', 'D', 'L', '\x1a'};
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kHeaderSize = 32;
    static constexpr size_t kEntryFixedSize = 28;

    // Checks the whole layout (signature, version, sizes, every entry inside the data area)
    // and returns the directory. On bad bytes returns nullopt and sets error; never reads
    // outside the view.
    static std::optional<std::vector<BundleEntry>> ReadDirectory(std::string_view bytes, std::string* error);
    // Where the data area begins in a checked file.
    static size_t DataStart(std::string_view bytes);
};

// Bundle list and dependencies as the manifest asset stores them.
struct ManifestData {
    struct Bundle {
        std::string name;
        std::vector<std::string> direct;  // direct dependencies
        std::vector<std::string> all;     // complete (transitive) dependencies
    };
    std::vector<Bundle> bundles;  // in order

    std::string Encode() const;
    // Checks names (unique, non-empty), indices, that no bundle depends on itself and that every
    // complete list is closed (it holds its members' complete lists and the direct list).
    static std::optional<ManifestData> Decode(std::string_view bytes, std::string* error);
    // Fills every bundle's complete list from the direct lists (depth-first, in list order).
    // False and error on a dependency cycle or an unknown name.
    bool ComputeAllDependencies(std::string* error);
};

// Collects assets and writes one bundle file.
class BundleBuilder {
public:
    // Each returns false and sets error on a bad name (empty, NUL), a name already used for the
    // same kind, or, for sprites, bytes that are not a PNG image.
    bool AddTextAsset(std::string name, std::string bytes, std::string* error = nullptr);
    bool AddPrefab(std::string name, std::string json, std::string* error = nullptr);
    bool AddSprite(std::string name, std::string png, std::string* error = nullptr);
    bool AddManifest(std::string name, const ManifestData& manifest, std::string* error = nullptr);
    // Any kind, as stored (the prefab and sprite checks are the callers' business).
    bool Add(BundleEntry entry, std::string bytes, std::string* error = nullptr);

    size_t Count() const { return m_entries.size(); }
    std::string Build() const;

private:
    std::vector<BundleEntry> m_entries;
    std::vector<std::string> m_data;
};

}  // namespace engine
