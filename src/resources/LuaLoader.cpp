/*
 * Finds Lua script text for a script VM, either in one mounted bundle or along a list of folder
 * patterns. The constructor registers the loader as the current one and fixes the mode from
 * AppConst::LuaBundleMode. In bundle mode AddBundle or AddBundle2 must have mounted a bundle under
 * the key "lua" before ReadFile can return anything. Both turn a bundle name into a lower-cased
 * path, open the bytes through ResUtil and hand the bundle to Mount, which owns it until it is
 * replaced or unmounted.
 */
#include "resources/LuaLoader.h"

#include <filesystem>
#include <map>

#include "boot/AppConst.h"
#include "boot/TextUtil.h"
#include "engine/AssetBundle.h"
#include "engine/Log.h"
#include "facades/AppFacade.h"
#include "facades/ManagerName.h"
#include "resources/ResUtil.h"
#include "resources/ResourceManager.h"

namespace kestrel {

namespace {

// The search goes on at the place of the last erase, so text that joins up across a removed piece
// is not matched again: taking "ab" out of "aabb" leaves "ab". An empty pattern would match at
// every position without shortening the string, and the loop would not end.
void RemoveAll(std::string& s, const std::string& what) {
    if (what.empty()) return;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

LuaLoader::LuaLoader(std::shared_ptr<AppFacade> facade) : m_AppFacade(std::move(facade)) {
    LuaFileLoader::SetInstance(this);
    SetBundleMode(AppConst::LuaBundleMode);
}

LuaLoader::~LuaLoader() { UnmountAll(); }

void LuaLoader::AddLuaPath(const std::string& pattern) {
    for (const auto& p : m_searchPaths)
        if (p == pattern) return;
    m_searchPaths.push_back(pattern);
}

ResourceManager* LuaLoader::resMgr() {
    if (!m_resMgr && m_AppFacade) m_resMgr = m_AppFacade->GetManager<ResourceManager>(ManagerName::Resource);
    return m_resMgr.Get();
}

std::string LuaLoader::BundleAssetName(std::string_view fileName) {
    std::string name(fileName);
    for (char& c : name)
        if (c == '\\' || c == '/') c = '_';
    // The size test comes first because compare throws when its start position lies beyond the end
    // of a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".lua") != 0) name += ".lua";
    return name + ".bytes";
}

// "lua/Base.abpack" with the extension ".abpack" becomes "base". The removals see the name as
// written, since lower-casing comes last.
std::string LuaLoader::MountKey(const std::string& bundleName, const std::string& ext) {
    std::string key = bundleName;
    RemoveAll(key, "lua/");
    RemoveAll(key, ext);
    return ToLowerAscii(key);
}

std::shared_ptr<engine::AssetBundle> LuaLoader::GetMounted(const std::string& key) const {
    auto it = m_mounts.find(key);
    return it == m_mounts.end() ? nullptr : it->second;
}

void LuaLoader::Mount(const std::string& key, std::shared_ptr<engine::AssetBundle> bundle) {
    auto& slot = m_mounts[key];
    // Mounting the same bundle again must not close it. A different one is closed with false, so
    // objects already loaded from it survive.
    if (slot && slot != bundle) slot->Unload(false);
    slot = std::move(bundle);
}

void LuaLoader::UnmountAll() {
    for (auto& [key, bundle] : m_mounts)
        if (bundle) bundle->Unload(false);
    m_mounts.clear();
}

std::string LuaLoader::BundlePath(const std::string& bundleName) const {
    // Only the bundle name is lower-cased; the data path keeps its case and is joined without a
    // separator.
    return (m_AppFacade ? m_AppFacade->DataPath() : std::string()) + ToLowerAscii(bundleName);
}

void LuaLoader::AddBundle(const std::string& bundleName) {
    const std::string path = BundlePath(bundleName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    auto bytes = ReadWholeFile(path);
    if (!bytes) {
        engine::Log::Error("AddBundle: cannot read " + path);
        return;
    }
    auto bundle = ResUtil::RedAb(*bytes, bundleName);
    if (bundle) Mount(MountKey(bundleName, m_AppFacade ? m_AppFacade->PackExtName() : ""), std::move(bundle));
}

// The name is taken by value because the routine still needs it after it has been suspended.
engine::Routine LuaLoader::AddBundle2(std::string bundleName, std::function<void()> action) {
    const std::string path = BundlePath(bundleName);
    std::error_code ec;
    std::optional<std::string> bytes;
    if (std::filesystem::is_regular_file(path, ec)) bytes = ReadWholeFile(path);
    if (bytes) {
        auto request = ResUtil::RedAb3(*bytes, bundleName);
        co_await engine::WaitFor(request);
        if (auto bundle = request->GetAssetBundle()) {
            bundle->SetName(bundleName);
            Mount(MountKey(bundleName, m_AppFacade ? m_AppFacade->PackExtName() : ""), std::move(bundle));
        } else {
            engine::Log::Error(bundleName + ": " + request->GetError());
        }
    }
    if (action) action();
}

std::optional<std::string> LuaLoader::ReadFile(const std::string& fileName) {
    if (!IsBundleMode()) return ReadFound(fileName, m_searchPaths);
    // Only the mount with the key "lua" is searched; other mounts are not consulted here.
    auto bundle = GetMounted("lua");
    if (!bundle) return std::nullopt;
    std::string name = fileName;
    for (char& c : name)
        if (c == '\\') c = '/';
    auto asset = bundle->LoadAsset<engine::TextAsset>(BundleAssetName(name), engine::AssetTypes::TextAsset());
    if (!asset) return std::nullopt;
    std::string bytes(asset->GetBytes());
    bundle->UnloadAsset(asset);  // scripts are read once; the bundle keeps no copy
    return bytes;
}

}  // namespace kestrel
