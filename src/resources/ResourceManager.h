#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Asset.h"
#include "engine/AssetBundleManifest.h"
#include "engine/AssetType.h"
#include "engine/Routine.h"
#include "facades/Manager.h"
#include "resources/AssetBundleInfo.h"
#include "resources/ResInfo.h"

namespace kestrel {

// The facade's resources: the resource index (identifier -> bundle, asset, type), the bundle
// manifest with its name table, and the bundle loader with dependencies and reference counts.
// Requests are delivered on the main thread, in the order in which requests for the same
// bundle were made; a delivery may happen inside the call that made the request.
//
//     res->Initialize("StreamingAssets", [] { /* index and manifest ready */ });
//     res->LoadResource(12, [](const ResourceManager::Objects& objs) { use(objs[0]); });
class ResourceManager : public Manager {
    KESTREL_COMPONENT(ResourceManager, Manager)

public:
    using Objects = std::vector<std::shared_ptr<engine::Asset>>;
    // A native callback, and a script function as the binding layer wraps one: both receive
    // the result array; a script function is released right after its call.
    using LoadCallback = std::function<void(const Objects&)>;
    using ScriptFunction = std::function<void(const Objects&)>;

    struct LoadAssetRequest {
        const engine::AssetType* assetType = nullptr;
        std::vector<std::string> assetNames;
        ScriptFunction luaFunc;
        LoadCallback sharpFunc;
        std::string abName;
        int seq = 0;
    };

    unsigned WantedFrameSteps() const override { return eNone; }
    void OnDestroy() override;

    // Loads the manifest (asset "AssetBundleManifest" of manifestName), builds the bundle name
    // table and reads the bundle index; initOK runs when all of that succeeded. In local-resource
    // mode only the local index is read.
    void Initialize(const std::string& manifestName, std::function<void()> initOK);
    // The same, telling initFailed why when the manifest bundle cannot be opened or the index
    // cannot be read (initOK then never runs).
    void Initialize(const std::string& manifestName, std::function<void()> initOK,
                    std::function<void(const std::string& why)> initFailed);
    void ResIndexFileInitDynamic(std::function<void()> initOK);
    void ResIndexFileInitLocal(std::function<void()> initOK);

    const ResInfo* GetResInfo(int Id) const;
    // Loads the resource with that identifier; func receives [asset or null]. Missing
    // identifier: error, func never called. Local-resource mode: nothing happens.
    void LoadResource(int Id, LoadCallback func);
    // The asset type of an index type name (cached); null with an error when it names none.
    const engine::AssetType* GetUObjectType(const std::string& typeName);
    // The loader's key of a bundle name; null with an error when the name table lacks it.
    std::optional<std::string> GetRealAssetPath(const std::string& abName);

    void LoadAsset(const engine::AssetType* assetType, const std::string& abName, std::vector<std::string> assetNames,
                   LoadCallback action, ScriptFunction func);
    // Null when the bundle is not opened, or when a recorded dependency of it is not opened.
    std::shared_ptr<AssetBundleInfo> GetLoadedAssetBundle(const std::string& abName) const;

    void UnloadAssetBundle(const std::string& abName, bool isThorough);
    void UnloadAb(int id, bool isThrougth, bool needDep);
    void UnloadAllAb();
    void UnloadAssetBundleInternal(const std::string& abName, bool isThorough);
    void UnloadDependencies(const std::string& abName, bool isThorough);

    // Read access for diagnostics and tests.
    const std::unordered_map<int, ResInfo>& ResLoadDict() const { return m_ResLoadDict; }
    const std::vector<std::string>& AllManifest() const { return m_AllManifest; }
    const std::shared_ptr<engine::AssetBundleManifest>& Manifest() const { return m_AssetBundleManifest; }
    const std::map<std::string, std::string>& AbName2Manifest() const { return m_AbName2Manifest; }
    const std::map<std::string, std::shared_ptr<AssetBundleInfo>>& LoadedAssetBundles() const { return m_LoadedAssetBundles; }
    bool IsLoading(const std::string& key) const { return m_LoadingAssetBundles.count(key) != 0; }
    bool HasPendingRequests(const std::string& key) const { return m_LoadRequests.count(key) != 0; }
    const std::map<std::string, std::vector<std::string>>& Dependencies() const { return m_Dependencies; }

private:
    using RequestList = std::vector<std::shared_ptr<LoadAssetRequest>>;

    std::string PackExt();
    bool IsOpened(const std::string& key) const { return m_LoadedAssetBundles.count(key) != 0; }
    void BuildAbNameTable();
    // Delivers one request's results and counts it; false when the request had no type.
    bool Deliver(LoadAssetRequest& request, const Objects& results, AssetBundleInfo& info, const std::string& key);
    void LoadAsset2(const std::shared_ptr<AssetBundleInfo>& info, const std::string& key);
    engine::Routine LoadAsset2_Async(std::shared_ptr<AssetBundleInfo> info, std::string key);
    engine::Routine OnLoadAsset(const engine::AssetType* assetType, std::string key);
    engine::Routine OnLoadAssetBundle(std::string abName, const engine::AssetType* assetType, bool needWait);

    std::unordered_map<int, ResInfo> m_ResLoadDict;
    std::unique_ptr<std::unordered_map<std::string, const engine::AssetType*>> m_Types;
    std::map<std::string, std::string> m_AbName2Manifest;

    std::string m_BaseDownloadingURL;
    std::function<void(const std::string&)> m_initFailed;  // of the latest Initialize
    std::vector<std::string> m_AllManifest;
    std::shared_ptr<engine::AssetBundleManifest> m_AssetBundleManifest;
    std::map<std::string, std::vector<std::string>> m_Dependencies;
    std::map<std::string, std::shared_ptr<AssetBundleInfo>> m_LoadedAssetBundles;
    // Bundles whose load routine runs, with the number of that load: a load that finds another
    // number under its key after its file read was superseded (an unload and a new load).
    std::map<std::string, uint64_t> m_LoadingAssetBundles;
    std::map<std::string, std::shared_ptr<RequestList>> m_LoadRequests;
    int curSeq = 0;
    uint64_t m_loadNumber = 0;
};

}  // namespace kestrel
