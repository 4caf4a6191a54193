#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Asset.h"
#include "engine/AssetType.h"
#include "engine/AsyncOperation.h"
#include "engine/Object.h"

namespace engine {

class AssetBundleCreateRequest;
class AssetBundleRequest;
class Sprite;

// An opened bundle file (format in docs/formats.md, "Bundles"): named, typed assets decoded on
// first load and then shared. Main thread only, except for the decoding of an asynchronous open.
//
//     auto bundle = AssetBundle::LoadFromMemory(std::move(bytes), &error);
//     auto prefab = bundle->LoadAsset<Prefab>("LoginPanel", AssetTypes::GameObject());
//     bundle->Unload(false);   // keeps what was loaded; Unload(true) destroys it
class AssetBundle : public Object, public std::enable_shared_from_this<AssetBundle> {
public:
    struct Contents;

    // Null (and error set) when the bytes do not form a bundle. The bundle keeps the bytes
    // (a mapped file stays mapped) and its text assets are views into them.
    static std::shared_ptr<AssetBundle> LoadFromMemory(SharedBytes bytes, std::string* error = nullptr);
    static std::shared_ptr<AssetBundle> LoadFromMemory(std::string bytes, std::string* error = nullptr);
    // Checks and indexes the bytes on a worker thread; the request is done once that finished.
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(SharedBytes bytes);
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(std::string bytes);

    explicit AssetBundle(std::unique_ptr<Contents> contents);
    ~AssetBundle() override;

    // The asset of that name (exact match first, then ignoring ASCII letter case) that can be
    // loaded as the type; null when there is none, when its bytes do not decode (logged) or
    // when the bundle has been unloaded. Repeated loads return the same object.
    std::shared_ptr<Asset> LoadAsset(std::string_view name, const AssetType& type);
    template <class T>
    std::shared_ptr<T> LoadAsset(std::string_view name, const AssetType& type) {
        return std::dynamic_pointer_cast<T>(LoadAsset(name, type));
    }
    // The asset is decoded on the main thread, so the request is done at once: a routine
    // waiting for it goes on in the same frame.
    std::shared_ptr<AssetBundleRequest> LoadAssetAsync(std::string_view name, const AssetType& type);

    // Forgets a loaded asset (without destroying it): the next load decodes it afresh. For
    // assets read once, such as script files, so the bundle keeps no decoded copy.
    void UnloadAsset(const std::shared_ptr<Asset>& asset);

    bool Contains(std::string_view name) const;
    std::vector<std::string> GetAllAssetNames() const;

    // Releases the bundle's bytes. With unloadAllLoadedObjects every asset loaded from it is
    // destroyed (its handles read as empty, prefabs no longer instantiate); without, they live
    // on with their holders. Later loads from this bundle give null.
    void Unload(bool unloadAllLoadedObjects);
    bool IsUnloaded() const { return m_contents == nullptr; }

    // Bundles currently open in this process (main thread).
    static size_t OpenCount();

private:
    std::shared_ptr<Asset> Decode(size_t index);
    std::shared_ptr<Sprite> FindSprite(const std::string& name);

    std::unique_ptr<Contents> m_contents;
};

// An asynchronous bundle open.
class AssetBundleCreateRequest : public AsyncOperation {
public:
    struct State;
    explicit AssetBundleCreateRequest(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    ~AssetBundleCreateRequest() override;

    bool IsDone() const override;
    // Main thread, once done: the bundle, or null when the bytes did not form one.
    std::shared_ptr<AssetBundle> GetAssetBundle();
    // Empty unless the bytes did not form a bundle.
    std::string GetError() const;

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<AssetBundle> m_bundle;
    bool m_bTaken = false;
};

// An asynchronous asset load.
class AssetBundleRequest : public AsyncOperation {
public:
    explicit AssetBundleRequest(std::shared_ptr<Asset> asset) : m_asset(std::move(asset)) {}
    bool IsDone() const override { return true; }
    // Null when the bundle had no such asset.
    std::shared_ptr<Asset> GetAsset() const { return m_asset; }

private:
    std::shared_ptr<Asset> m_asset;
};

}  // namespace engine
