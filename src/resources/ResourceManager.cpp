/*
 * Loads assets out of bundles by numeric identifier or by bundle name, opening dependencies and
 * counting references along the way. Initialize fetches the manifest through the ordinary
 * LoadAsset path, builds the table of short names and then reads the resource index, after which
 * LoadResource can resolve identifiers. LoadAsset queues a request under its bundle's key;
 * OnLoadAsset opens the bundle with OnLoadAssetBundle, and LoadAsset2 or LoadAsset2_Async serves
 * the queue. Requests, loading marks, open bundles and dependency lists are maps sharing that key,
 * so names pass through GetRealAssetPath first.
 */
#include "resources/ResourceManager.h"


#include "boot/AppConst.h"
#include "boot/StringFormat.h"
#include "boot/TextUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "resources/ResIndexFile.h"
#include "resources/ResUtil.h"
#include "update/SafePath.h"

namespace kestrel {

namespace {

double Now() { return engine::Time::GetRealtimeSinceStartup(); }

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Extra count diagnostics are kept for the shared font bundle.
bool IsFontBundle(const std::string& key) { return StartsWith(key, "font_plat"); }

std::string AssetTypeNameOf(const engine::AssetType* t) { return t ? t->GetFullName() : std::string("null"); }

}  // namespace

void ResourceManager::OnDestroy() { UnloadAllAb(); }

// The facade's own extension takes precedence; the constant serves a manager that has no facade.
std::string ResourceManager::PackExt() {
    auto facade = GetFacade();
    return facade ? facade->PackExtName() : AppConst::PlatExNm;
}

// ---- index ----------------------------------------------------------------------------------

void ResourceManager::Initialize(const std::string& manifestName, std::function<void()> initOK) {
    Initialize(manifestName, std::move(initOK), nullptr);
}

void ResourceManager::Initialize(const std::string& manifestName, std::function<void()> initOK,
                                 std::function<void(const std::string& why)> initFailed) {
    // Kept in a member because failures show up in later steps: OnLoadAsset reports a manifest
    // that does not open, ResIndexFileInitDynamic an unreadable or invalid index.
    m_initFailed = std::move(initFailed);
    // Local mode works from paths alone, so it needs neither a manifest nor a download address.
    if (AppConst::LOADLOCALRES) {
        ResIndexFileInitLocal(std::move(initOK));
        return;
    }
    const double t1 = Now();
    if (auto facade = GetFacade()) m_BaseDownloadingURL = facade->GetRelativePath();
    engine::Ref<ResourceManager> self(this);
    // The manifest's asset type also steers the load: OnLoadAssetBundle asks for no dependencies
    // when it sees it, and OnLoadAsset reports a failure of this type to m_initFailed.
    LoadAsset(&engine::AssetTypes::AssetBundleManifest(), manifestName, {"AssetBundleManifest"},
              [self, t1, initOK = std::move(initOK)](const Objects& objs) {
                  if (!self) return;
                  if (!objs.empty()) {
                      const double arrived = Now();
                      // If the asset is missing or is not a manifest, the pointer is null and the
                      // bundle list empty. The index is read all the same, and initOK can still
                      // run.
                      self->m_AssetBundleManifest = std::dynamic_pointer_cast<engine::AssetBundleManifest>(objs[0]);
                      self->m_AllManifest = self->m_AssetBundleManifest ? self->m_AssetBundleManifest->GetAllAssetBundles()
                                                                        : std::vector<std::string>{};
                      engine::Log::Info(StringFormat::Format("GetAllAssetBundles {0}, {1}",
                                                             {arrived - t1, Now() - arrived}));
                      self->BuildAbNameTable();
                  }
                  self->ResIndexFileInitDynamic(initOK);
              },
              nullptr);
}

// Maps the last path segment to the full path, so "ui/hall.abpack" can be asked for as
// "hall.abpack". When two paths end in the same segment, the first one listed keeps it and the
// other is logged.
void ResourceManager::BuildAbNameTable() {
    for (const std::string& path : m_AllManifest) {
        const size_t slash = path.rfind('/');
        std::string shortName = slash == std::string::npos ? path : path.substr(slash + 1);
        // A path that ends in a slash has no short name and gets no entry.
        if (shortName.empty()) continue;
        std::string why;
        // Paths from this table are later appended to the download address, so one that does not
        // stay below it gets no entry. Looking up its short name then fails in GetRealAssetPath.
        if (!SafePath::IsConfinedRelative(path, &why)) {
            engine::Log::Error("manifest bundle path left out (" + why + "): " + path);
            continue;
        }
        if (m_AbName2Manifest.count(shortName)) {
            engine::Log::Error("Initialize same AbName: " + shortName);
            continue;
        }
        m_AbName2Manifest.emplace(std::move(shortName), path);
    }
}

namespace {
// The whole file, or an error text as the file system words it.
std::optional<std::string> ReadIndexFile(const std::string& path, std::string& error) {
    auto content = ReadWholeFile(path);
    if (!content) error = "Could not find file \"" + path + "\"";
    return content;
}
}  // namespace

void ResourceManager::ResIndexFileInitDynamic(std::function<void()> initOK) {
    auto facade = GetFacade();
    const std::string path = (facade ? facade->DataPath() : std::string()) + "/" + AppConst::AbAssetsIds;
    std::string error;
    auto content = ReadIndexFile(path, error);
    if (!content) {
        engine::Log::Error(error);
        if (m_initFailed) m_initFailed(std::string("its resource index ") + AppConst::AbAssetsIds + " cannot be read");
        return;
    }
    // Entries are added to what the table already holds, and an identifier that is present makes
    // the read fail. Entries read before a bad line stay in the table even though initOK does not
    // run.
    if (!ResIndexFile::ReadBundleIndex(*content, m_ResLoadDict)) {
        if (m_initFailed) m_initFailed(std::string("its resource index ") + AppConst::AbAssetsIds + " is not valid");
        return;
    }
    if (initOK) initOK();
}

void ResourceManager::ResIndexFileInitLocal(std::function<void()> initOK) {
    engine::Log::Info("------本地加载----------");
    const std::string prefix = "Assets/" + AppConst::PlatWorkName + "/";
    std::string error;
    auto content = ReadIndexFile(prefix + AppConst::AssetsIds, error);
    if (!content) {
        engine::Log::Error(error);
        return;
    }
    if (!ResIndexFile::ReadLocalIndex(*content, prefix, m_ResLoadDict)) return;
    if (initOK) initOK();
}

// The pointer leads into the table. Adding entries to an unordered_map does not move existing
// ones, so it stays valid until its own entry is removed.
const ResInfo* ResourceManager::GetResInfo(int Id) const {
    auto it = m_ResLoadDict.find(Id);
    return it == m_ResLoadDict.end() ? nullptr : &it->second;
}

void ResourceManager::LoadResource(int Id, LoadCallback func) {
    const ResInfo* entry = GetResInfo(Id);
    if (!entry) {
        engine::Log::Error("资源加载出错 不包含该Id的索引  Id=" + std::to_string(Id));
        return;
    }
    if (AppConst::LOADLOCALRES) return;
    // An unknown type name gives null here. The request is queued even so, and RefuseUntyped drops
    // it when its turn comes.
    const engine::AssetType* t = GetUObjectType(entry->Type.value_or(""));
    // Copies: a delivery may run inside this call and may touch the index.
    const std::string abName = entry->ABN.value_or("");
    std::vector<std::string> names{entry->Name.value_or("")};
    LoadAsset(t, abName, std::move(names), std::move(func), nullptr);
}

// Resolved names are cached and the two media types are entered up front. A name that cannot be
// resolved is not cached, so each further call with it logs the error again.
const engine::AssetType* ResourceManager::GetUObjectType(const std::string& typeName) {
    if (!m_Types) {
        m_Types = std::make_unique<std::unordered_map<std::string, const engine::AssetType*>>();
        m_Types->emplace("AudioClip", &engine::AssetTypes::AudioClip());
        m_Types->emplace("VideoClip", &engine::AssetTypes::VideoClip());
    }
    if (auto it = m_Types->find(typeName); it != m_Types->end()) return it->second;
    const engine::AssetType* t = ResIndexFile::ResolveTypeName(typeName);
    if (!t) {
        engine::Log::Error("没有对应的类型: " + typeName);
        return nullptr;
    }
    m_Types->emplace(typeName, t);
    return t;
}

// Produces the key shared by the request, loading, bundle and dependency maps. The manifest
// bundle's name only gets the extension. Other names are lower-cased and completed: with
// ".abpack", "UI/Hall" becomes "ui/hall.abpack" and is its own key once it passes the path check,
// while "Hall" becomes "hall.abpack" and is looked up among the manifest's short names. An empty
// result means the error has been logged.
std::optional<std::string> ResourceManager::GetRealAssetPath(const std::string& abName) {
    const std::string ext = PackExt();
    if (abName == AppConst::AssetDir) return abName + ext;
    std::string n = ResIndexFile::BundleKey(abName, ext);
    if (n.find('/') != std::string::npos) {
        std::string why;
        if (!SafePath::IsConfinedRelative(n, &why)) {
            engine::Log::Error("GetRealAssetPath Error:>>" + n + " (" + why + ")");
            return std::nullopt;
        }
        return n;
    }
    auto it = m_AbName2Manifest.find(n);
    if (it == m_AbName2Manifest.end()) {
        engine::Log::Error("GetRealAssetPath Error:>>" + n);
        return std::nullopt;
    }
    return it->second;
}

// ---- loading --------------------------------------------------------------------------------

void ResourceManager::LoadAsset(const engine::AssetType* assetType, const std::string& abName,
                                std::vector<std::string> assetNames, LoadCallback action, ScriptFunction func) {
    // A name that cannot be resolved ends the call here, and neither callback runs.
    auto key = GetRealAssetPath(abName);
    if (!key) return;
    auto request = std::make_shared<LoadAssetRequest>();
    request->assetType = assetType;
    request->assetNames = std::move(assetNames);
    request->luaFunc = std::move(func);
    request->sharpFunc = std::move(action);
    request->abName = *key;
    request->seq = curSeq++;
    // The request joins the queue before anything is started, because the serving passes take
    // their work from this list and not from arguments.
    auto& list = m_LoadRequests[*key];
    if (!list) list = std::make_shared<RequestList>();
    list->push_back(std::move(request));

    // With the bundle open and bAbAsyncLoad off, the callbacks run before LoadAsset returns.
    // Callers must be ready for both immediate and later delivery.
    if (auto info = GetLoadedAssetBundle(*key)) {
        if (!AppConst::bAbAsyncLoad)
            LoadAsset2(info, *key);
        else
            StartRoutine(LoadAsset2_Async(info, *key));
    } else {
        // Each request for a closed bundle starts its own routine. The bundle is still fetched
        // once, since OnLoadAssetBundle lets later routines wait for the first, and a pass that
        // finds the queue already served and removed has nothing to do.
        StartRoutine(OnLoadAsset(assetType, *key));
    }
}

// A bundle counts as loaded only when its recorded dependencies are open too; otherwise assets
// could come out with missing references. One closed dependency gives null even though the bundle
// itself is in the map.
std::shared_ptr<AssetBundleInfo> ResourceManager::GetLoadedAssetBundle(const std::string& abName) const {
    auto it = m_LoadedAssetBundles.find(abName);
    if (it == m_LoadedAssetBundles.end()) return nullptr;
    if (auto deps = m_Dependencies.find(abName); deps != m_Dependencies.end())
        for (const auto& d : deps->second)
            if (!IsOpened(d)) return nullptr;
    return it->second;
}

// Hands the results to both callbacks and raises the bundle's count by one per call, however many
// assets were named. Null results are delivered and counted like others, so the receiver has to
// test each object.
bool ResourceManager::Deliver(LoadAssetRequest& request, const Objects& results, AssetBundleInfo& info,
                              const std::string& key) {
    // Callbacks are taken out before they run: a pass nested inside a callback (a request for
    // the same bundle made from it) must not deliver this request a second time.
    if (auto sharp = std::move(request.sharpFunc)) {
        // A moved-from std::function has no specified content, so it is cleared explicitly to make
        // the test in a nested pass reliable.
        request.sharpFunc = nullptr;
        sharp(results);
    }
    if (auto lua = std::move(request.luaFunc)) {
        request.luaFunc = nullptr;
        lua(results);
    }
    ++info.m_ReferencedCount;
    if (IsFontBundle(key))
        engine::Log::Info(StringFormat::Format("dep3+      {0} | {1}", {key, int64_t(info.m_ReferencedCount)}));
    return true;
}

namespace {
// A request without a type cannot be served: refused, dropped without a delivery.
bool RefuseUntyped(ResourceManager::LoadAssetRequest& r, const std::string& key) {
    // True means the caller must skip the request. The bundle's count is not raised for it, and
    // the error is logged only while a callback is still present, so meeting the same request
    // again stays silent.
    if (r.assetType) return false;
    if (r.sharpFunc || r.luaFunc) {
        std::string names;
        for (const auto& n : r.assetNames) names += (names.empty() ? "" : ",") + n;
        engine::Log::Error("LoadAsset refused: no asset type for " + names + " in " + key);
    }
    r.sharpFunc = nullptr;
    r.luaFunc = nullptr;
    return true;
}
}  // namespace

void ResourceManager::LoadAsset2(const std::shared_ptr<AssetBundleInfo>& info, const std::string& key) {
    auto it = m_LoadRequests.find(key);
    if (it == m_LoadRequests.end()) {
        m_LoadRequests.erase(key);
        return;
    }
    std::shared_ptr<RequestList> list = it->second;  // stays alive if a nested pass removes the key
    // The size is read again in every round because a callback may append to this list. Appending
    // can move the list's elements, so r holds its own reference to the request.
    for (size_t i = 0; i < list->size(); ++i) {
        std::shared_ptr<LoadAssetRequest> r = (*list)[i];
        if (RefuseUntyped(*r, key)) continue;
        // Results keep the order of assetNames with one slot for each, null where nothing could be
        // loaded, so receivers can rely on positions.
        Objects results;
        results.reserve(r->assetNames.size());
        for (const auto& name : r->assetNames)
            results.push_back(info->m_AssetBundle ? info->m_AssetBundle->LoadAsset(name, *r->assetType) : nullptr);
        Deliver(*r, results, *info, key);
    }
    m_LoadRequests.erase(key);
}

// Both arguments are copies, since the routine outlives the call that started it; the shared info
// keeps the record alive even if the bundle is removed from the map meanwhile.
engine::Routine ResourceManager::LoadAsset2_Async(std::shared_ptr<AssetBundleInfo> info, std::string key) {
    auto it = m_LoadRequests.find(key);
    if (it == m_LoadRequests.end()) {
        m_LoadRequests.erase(key);
        co_return;
    }
    std::shared_ptr<RequestList> list = it->second;
    // While this pass waits for an asset, a new request for the same key joins the same list as
    // long as the key is registered, and the loop reaches it too.
    for (size_t i = 0; i < list->size(); ++i) {
        std::shared_ptr<LoadAssetRequest> r = (*list)[i];
        if (RefuseUntyped(*r, key)) continue;
        Objects results;
        results.reserve(r->assetNames.size());
        for (const auto& name : r->assetNames) {
            if (!info->m_AssetBundle) {
                results.push_back(nullptr);
                continue;
            }
            auto load = info->m_AssetBundle->LoadAssetAsync(name, *r->assetType);
            // Assets load one after the other, so the results line up with the names, and a
            // request is delivered only when its last asset has arrived.
            co_await engine::WaitFor(load);
            results.push_back(load->GetAsset());
        }
        Deliver(*r, results, *info, key);
    }
    m_LoadRequests.erase(key);
}

engine::Routine ResourceManager::OnLoadAsset(const engine::AssetType* assetType, std::string key) {
    const double t00 = Now();
    auto info = GetLoadedAssetBundle(key);
    if (!info) {
        co_await OnLoadAssetBundle(key, assetType, true);
        // OnLoadAssetBundle returns no result. Success shows only in the maps, so the lookup is
        // repeated after the wait.
        info = GetLoadedAssetBundle(key);
        if (!info) {
            // Every request queued for this key is dropped, not just the one that started this
            // routine, and their callbacks do not run.
            m_LoadRequests.erase(key);
            engine::Log::Error("OnLoadAsset--->>>" + key + "====================引用=" + AssetTypeNameOf(assetType));
            if (assetType == &engine::AssetTypes::AssetBundleManifest() && m_initFailed)
                m_initFailed("its bundle manifest " + key + " cannot be opened");
            co_return;
        }
    }
    if (AppConst::bAbAsyncLoad)
        co_await LoadAsset2_Async(info, key);
    else
        LoadAsset2(info, key);
    engine::Log::Info(StringFormat::Format("OnLoadAsset ab {0}, use total:{1:N2}", {key, Now() - t00}));
}

// Opens one bundle in stages: mark it as loading, start its missing dependencies, read the file,
// wait until the dependencies are open, then open the bundle itself. The mark in
// m_LoadingAssetBundles can be taken away at any wait, so it is checked again before the bundle is
// opened and once more before it is stored.
engine::Routine ResourceManager::OnLoadAssetBundle(std::string abName, const engine::AssetType* assetType,
                                                   bool needWait) {
    // Another load of this name is under way, so the file is not read twice. A caller with
    // needWait stays until that load opens the bundle or gives up; a dependency start returns at
    // once, because the dependent bundle does its own waiting.
    if (m_LoadingAssetBundles.count(abName)) {
        if (!needWait) co_return;
        while (!IsOpened(abName) && m_LoadingAssetBundles.count(abName)) co_await engine::NextFrame();
        co_return;
    }
    // The number tells this load from a later one of the same name. If load 5 is dropped by
    // UnloadAllAb and load 6 then marks the name, load 5 finds 6 under its name and must neither
    // remove that mark nor store its bundle.
    const uint64_t number = ++m_loadNumber;
    m_LoadingAssetBundles[abName] = number;
    auto isOurs = [this, &abName, number] {
        auto it = m_LoadingAssetBundles.find(abName);
        return it != m_LoadingAssetBundles.end() && it->second == number;
    };
    // Dependencies that were not open yet, whose reference therefore remains to be counted once
    // they are.
    std::vector<std::string> waitSet;
    const std::string url = m_BaseDownloadingURL + abName;
    const double t1 = Now();

    std::vector<std::string> deps;
    if (assetType != &engine::AssetTypes::AssetBundleManifest() && m_AssetBundleManifest)
        deps = m_AssetBundleManifest->GetAllDependencies(abName);
    if (!deps.empty()) {
        // GetLoadedAssetBundle tests this list, and UnloadDependencies later uses it to give the
        // references back.
        m_Dependencies.emplace(abName, deps);  // kept if an entry exists
        for (const auto& dep : deps) {
            if (auto it = m_LoadedAssetBundles.find(dep); it != m_LoadedAssetBundles.end()) {
                // A dependency that is already open gets its reference now, which keeps it from
                // being closed while this bundle still loads.
                ++it->second->m_ReferencedCount;
                if (IsFontBundle(abName) || IsFontBundle(dep))
                    engine::Log::Info(StringFormat::Format("dep1+    {0} -> {1} | {2}",
                                                           {abName, dep, int64_t(it->second->m_ReferencedCount)}));
            } else {
                waitSet.push_back(dep);
                StartRoutine(OnLoadAssetBundle(dep, assetType, false));
            }
        }
    }

    const double t2 = Now();
    if (IsOpened(abName)) co_return;

    auto request = engine::WebRequest::Get(url);
    // The scramble set is copied into the transform here, on the main thread, because ResUtil's
    // current set may be replaced while the read is running.
    if (ResUtil::bWork) {
        // Read and unscrambled on a background thread, the bundle and its dependencies side by
        // side, while the frame goes on.
        request->SetBodyTransform(
            [set = ResUtil::Current()](const char* in, char* out, size_t size) { ResUtil::ApplyTo(in, out, size, set); });
    }
    request->Send();
    co_await engine::WaitFor(request);
    engine::SharedBytes bytes;  // a mapped file, or the file read into a reused buffer and unscrambled there
    bool bRead = !request->HasError();
    if (bRead) {
        bytes = request->TakeBytes();
    } else {
        engine::Log::Error("OnLoadAssetBundle ab " + abName + ": " + request->GetError());
        // Removing the mark ends the wait of any routine that depends on this bundle; isOurs keeps
        // a newer load's mark in place.
        if (isOurs()) m_LoadingAssetBundles.erase(abName);
    }

    if (bRead && !deps.empty()) {
        for (;;) {
            if (!m_LoadingAssetBundles.count(abName)) break;
            bool bAll = true;
            const std::string* blocking = nullptr;
            for (const auto& dep : deps) {
                if (!IsOpened(dep)) {
                    // Points into deps, which does not change during the routine, so the pointer
                    // stays valid across the wait below.
                    blocking = &dep;
                    if (!m_LoadingAssetBundles.count(dep)) {
                        // Its load ended without opening it: this bundle cannot be opened either.
                        engine::Log::Error("OnLoadAssetBundle ab " + abName + ": dependency " + dep + " did not open");
                        if (isOurs()) m_LoadingAssetBundles.erase(abName);
                    }
                    bAll = false;
                    break;
                }
                if (auto w = std::find(waitSet.begin(), waitSet.end(), dep); w != waitSet.end()) {
                    // The loop starts over after every wait, and taking the name out makes its
                    // reference count once. With new dependencies B and C, the first round may
                    // stop at B, the second counts B and stops at C, and the third passes over B
                    // and counts C.
                    waitSet.erase(w);
                    auto& info = m_LoadedAssetBundles[dep];
                    ++info->m_ReferencedCount;
                    if (IsFontBundle(abName) || IsFontBundle(dep))
                        engine::Log::Info(StringFormat::Format("dep2+     {0} -> {1} | {2} 20241119",
                                                               {abName, dep, int64_t(info->m_ReferencedCount)}));
                }
            }
            if (bAll || !isOurs()) break;
            // Checked again once the dependency it stopped at has opened or ended its load
            // (seen in the frame that happens), or this load was dropped.
            co_await engine::WaitUntil([this, &abName, blocking, &isOurs] {
                return !isOurs() || IsOpened(*blocking) || !m_LoadingAssetBundles.count(*blocking);
            });
        }
    }

    // A failed dependency has removed the mark by now, so this test also keeps the bundle closed
    // in that case.
    if (bRead && isOurs()) {
        auto open = engine::AssetBundle::LoadFromMemoryAsync(std::move(bytes));
        co_await engine::WaitFor(open);
        auto bundle = open->GetAssetBundle();
        // Taken before the mark is erased, because afterwards isOurs would be false for this load
        // as well.
        const bool bOurs = isOurs();
        if (bOurs) m_LoadingAssetBundles.erase(abName);
        if (bundle && !bOurs) {
            // The load was dropped while the bundle opened (UnloadAllAb): it stays closed.
            bundle->Unload(true);
        } else if (bundle) {
            bundle->SetName(abName);
            auto info = std::make_shared<AssetBundleInfo>();
            info->m_AssetBundle = std::move(bundle);
            // A bundle still stored under this name is closed with false before it is replaced, so
            // objects loaded from it remain usable.
            if (auto old = m_LoadedAssetBundles.find(abName); old != m_LoadedAssetBundles.end() && old->second->m_AssetBundle)
                old->second->m_AssetBundle->Unload(false);
            m_LoadedAssetBundles[abName] = std::move(info);
        } else {
            engine::Log::Error("OnLoadAssetBundle ab " + abName + ": " + open->GetError());
        }
    }

    const double tDispose = Now();
    request->Release();
    const double tEnd = Now();
    // The RedAb figure runs from t2 to the end, so it includes reading, waiting for dependencies
    // and opening; the www figure covers only the dependency set-up before the request.
    engine::Log::Info(StringFormat::Format("OnLoadAssetBundle ab {0}, use dispose:{1:N2} RedAb:{2:N2} www:{3:N2}",
                                           {abName, tEnd - tDispose, tEnd - t2, t2 - t1}));
}

// ---- unloading ------------------------------------------------------------------------------

void ResourceManager::UnloadAssetBundle(const std::string& abName, bool isThorough) {
    engine::Log::Info("Forbit Use UnloadAssetBundle");
    auto key = GetRealAssetPath(abName);
    if (!key) return;
    // One reference is given back for the bundle and then one for each recorded dependency; the
    // second step does not depend on whether the bundle was really closed.
    UnloadAssetBundleInternal(*key, isThorough);
    UnloadDependencies(*key, isThorough);
}

void ResourceManager::UnloadAssetBundleInternal(const std::string& abName, bool isThorough) {
    const bool bFont = IsFontBundle(abName);
    if (bFont) engine::Log::Info(StringFormat::Format("UnloadAssetBundleInternal---1 {0}", {abName}));
    auto it = m_LoadedAssetBundles.find(abName);
    if (it == m_LoadedAssetBundles.end()) return;
    auto info = it->second;
    --info->m_ReferencedCount;
    if (bFont)
        engine::Log::Info(StringFormat::Format("UnloadAssetBundleInternal---2 {0},{1}",
                                               {abName, int64_t(info->m_ReferencedCount)}));
    // The bundle stays open while references remain or requests are queued for it. A count of 2
    // drops to 1 and nothing closes; the next call brings it to 0 and goes on to close it.
    if (info->m_ReferencedCount > 0 || m_LoadRequests.count(abName)) return;
    engine::Log::Info(StringFormat::Format("UnloadAssetBundleInternal---3 {0}", {abName}));
    // isThorough is passed on to Unload: true also destroys the objects loaded from the bundle,
    // false leaves them alive.
    if (info->m_AssetBundle) info->m_AssetBundle->Unload(isThorough);
    m_LoadedAssetBundles.erase(abName);
    m_LoadingAssetBundles.erase(abName);
}

void ResourceManager::UnloadDependencies(const std::string& abName, bool isThorough) {
    auto it = m_Dependencies.find(abName);
    if (it == m_Dependencies.end()) return;
    // A copy, because erasing the entry destroys the stored list. With the entry gone before the
    // loop, a second call finds no list and gives nothing back twice.
    const std::vector<std::string> deps = it->second;
    m_Dependencies.erase(it);
    for (const auto& d : deps) UnloadAssetBundleInternal(d, isThorough);
}

void ResourceManager::UnloadAb(int id, bool isThrougth, bool needDep) {
    if (AppConst::LOADLOCALRES) return;
    const ResInfo* entry = GetResInfo(id);
    if (!entry) return;
    auto key = GetRealAssetPath(entry->ABN.value_or(""));
    // Queued requests keep the bundle open, since a pass may be about to load from it. The
    // reference count is not looked at: other users of the bundle do not prevent the closing.
    if (!key || m_LoadRequests.count(*key)) return;
    auto it = m_LoadedAssetBundles.find(*key);
    if (it == m_LoadedAssetBundles.end()) return;
    if (it->second->m_AssetBundle) it->second->m_AssetBundle->Unload(isThrougth);
    m_LoadedAssetBundles.erase(it);
    // Dependencies, unlike the bundle itself, only lose one reference each and close when none is
    // left.
    if (needDep) UnloadDependencies(*key, isThrougth);
}

// Closes every open bundle together with the objects loaded from it, regardless of counts.
// Clearing the loading marks also drops the loads under way: each finds its mark gone after its
// next wait and does not store its bundle. Queued requests and dependency lists are left as they
// are.
void ResourceManager::UnloadAllAb() {
    for (auto& [key, info] : m_LoadedAssetBundles)
        if (info->m_AssetBundle) info->m_AssetBundle->Unload(true);
    m_LoadedAssetBundles.clear();
    m_LoadingAssetBundles.clear();
}

}  // namespace kestrel
