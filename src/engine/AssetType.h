#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// What a bundle entry holds. The values are stored in bundle files: never renumber.
enum class AssetKind : uint8_t {
    eTextAsset = 1,  // raw bytes
    ePrefab = 2,     // a scene-object tree (JSON, see Prefab)
    eSprite = 3,     // a PNG image with its size
    eManifest = 4,   // the bundle manifest (bundle list and dependencies)
};
bool IsKnownAssetKind(uint8_t value);
const char* AssetKindName(AssetKind kind);

// An asset type as callers name it when they load: the filter of a bundle load and what a
// resource index's type names resolve to. Types are engine singletons compared by address.
class AssetType {
public:
    AssetType(std::string name, std::string fullName, unsigned acceptedKinds)
        : m_name(std::move(name)), m_fullName(std::move(fullName)), m_accepted(acceptedKinds) {}
    AssetType(const AssetType&) = delete;
    AssetType& operator=(const AssetType&) = delete;

    const std::string& GetName() const { return m_name;}          // "Sprite"
    const std::string& GetFullName() const { return m_fullName; }  // "KestrelEngine.Sprite"
    // Whether an entry of this kind can be loaded as this type.
    bool Accepts(AssetKind kind) const { return (m_accepted & (1u << static_cast<unsigned>(kind))) != 0; }

private:
    std::string m_name;
    std::string m_fullName;
    unsigned m_accepted;
};

// The engine's asset types. The core set is looked up by full name (namespace prefix + class
// name); audio and video clips belong to the media module and are reached only directly.
class AssetTypes {
public:
    static constexpr std::string_view kNamespacePrefix = "KestrelEngine.";

    static const AssetType& Object();       // any asset
    static const AssetType& TextAsset();
    static const AssetType& GameObject();   // prefabs
    static const AssetType& Sprite();
    static const AssetType& Texture2D();    // the texture of a sprite entry
    static const AssetType& AssetBundleManifest();
    static const AssetType& AudioClip();    // "KestrelEngine.Media.AudioClip", not in the core set
    static const AssetType& VideoClip();    // "KestrelEngine.Media.VideoClip", not in the core set

    // A core type by its full name, exactly as written ("KestrelEngine.Sprite"); null if none.
    static const AssetType* FindCore(std::string_view fullName);
};

}  // namespace engine
