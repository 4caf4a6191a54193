#pragma once
#include <memory>
#include <string>

#include "engine/Object.h"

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

// Raw bytes (the engine's text asset): scripts, index files, any file kept in a bundle.
class TextAsset : public Asset {
public:
    TextAsset() = default;
    TextAsset(std::string name, std::string bytes) : m_bytes(std::move(bytes)) { SetName(std::move(name)); }
    const char* AssetTypeName() const override { return "TextAsset"; }
    const std::string& GetBytes() const { return m_bytes; }
    const std::string& GetText() const { return m_bytes; }

private:
    std::string m_bytes;
};

}  // namespace engine
