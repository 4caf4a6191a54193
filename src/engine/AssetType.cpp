/*
 * Defines the asset type singletons and the kind masks that decide which bundle entries each one
 * accepts. An accessor builds its type on the first call and returns that same object afterwards,
 * which is what makes comparing types by address work.
 */
#include "engine/AssetType.h"

#include <array>

namespace engine {

namespace {
// Must use the same shift as AssetType::Accepts: eSprite is 3, so its bit is 1 << 3 = 8.
constexpr unsigned Bit(AssetKind k) { return 1u << static_cast<unsigned>(k); }
// A new kind has to be added here too, or loads as Object will not accept it.
constexpr unsigned kAll = Bit(AssetKind::eTextAsset) | Bit(AssetKind::ePrefab) | Bit(AssetKind::eSprite) |
                          Bit(AssetKind::eManifest);
}  // namespace

// The bounds mirror the enum's first and last values and must move with it.
bool IsKnownAssetKind(uint8_t value) { return value >= 1 && value <= 4; }

const char* AssetKindName(AssetKind kind) {
    switch (kind) {
        case AssetKind::eTextAsset: return "TextAsset";
        case AssetKind::ePrefab: return "GameObject";
        case AssetKind::eSprite: return "Sprite";
        case AssetKind::eManifest: return "AssetBundleManifest";
    }
    // Reached only by a value outside the enum, such as an unchecked cast.
    return "?";
}

#define KESTREL_ASSET_TYPE(Fn, Name, Full, Kinds)           \
    const AssetType& AssetTypes::Fn() {                     \
        static const AssetType t(Name, Full, Kinds);        \
        return t;                                           \
    }

KESTREL_ASSET_TYPE(Object, "Object", "KestrelEngine.Object", kAll)
KESTREL_ASSET_TYPE(TextAsset, "TextAsset", "KestrelEngine.TextAsset", Bit(AssetKind::eTextAsset))
KESTREL_ASSET_TYPE(GameObject, "GameObject", "KestrelEngine.GameObject", Bit(AssetKind::ePrefab))
KESTREL_ASSET_TYPE(Sprite, "Sprite", "KestrelEngine.Sprite", Bit(AssetKind::eSprite))
KESTREL_ASSET_TYPE(Texture2D, "Texture2D", "KestrelEngine.Texture2D", Bit(AssetKind::eSprite))
KESTREL_ASSET_TYPE(AssetBundleManifest, "AssetBundleManifest", "KestrelEngine.AssetBundleManifest",
                   Bit(AssetKind::eManifest))
KESTREL_ASSET_TYPE(AudioClip, "AudioClip", "KestrelEngine.Media.AudioClip", 0)
KESTREL_ASSET_TYPE(VideoClip, "VideoClip", "KestrelEngine.Media.VideoClip", 0)

#undef KESTREL_ASSET_TYPE

const AssetType* AssetTypes::FindCore(std::string_view fullName) {
    // The media types are left out, so looking up their full names gives null.
    const std::array<const AssetType*, 6> core = {&Object(), &TextAsset(), &GameObject(),
                                                  &Sprite(), &Texture2D(), &AssetBundleManifest()};
    for (const AssetType* t : core)
        if (t->GetFullName() == fullName) return t;
    return nullptr;
}

}  // namespace engine
