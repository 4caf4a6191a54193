#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/Object.h"
#include "engine/SharedBytes.h"

namespace engine {

// A loaded resource: a text asset, a prefab, a sprite, a manifest... Assets are shared: a
// bundle and its users hold them through std::shared_ptr, and "unload with destroying" marks
// them destroyed so that handles read as empty.
class Asset : public Object {
public:
    // The engine type name ("TextAsset", "GameObject", "Sprite", "AssetBundleManifest", ...).
    virtual const char* AssetTypeName() const = 0;
    void DestroyAsset() { MarkDead(); }
};

// Raw bytes (the engine's text asset): scripts, index files, any file kept in a bundle. A text
// asset loaded from a bundle is a view into the bundle's bytes (no copy), which it keeps alive.
class TextAsset : public Asset {
public:
    TextAsset() = default;
    TextAsset(std::string name, std::string bytes) : TextAsset(std::move(name), SharedBytes::FromString(std::move(bytes))) {}
    TextAsset(std::string name, SharedBytes bytes) : m_bytes(std::move(bytes)) { SetName(std::move(name)); }
    const char* AssetTypeName() const override { return "TextAsset"; }
    std::string_view GetBytes() const { return m_bytes.View(); }
    std::string_view GetText() const { return m_bytes.View(); }

private:
    SharedBytes m_bytes;
};

}  // namespace engine
