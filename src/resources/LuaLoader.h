#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Ref.h"
#include "engine/Routine.h"
#include "lua/LuaFileLoader.h"

namespace engine {
class AssetBundle;
}

namespace kestrel {

class AppFacade;
class ResourceManager;

// The script file loader of a facade's Lua VM. In bundle mode every script comes from the
// bundle mounted as "lua" (the facade's "lua" + PackExtName); in folder mode from the search
// paths. Each loader keeps its own search paths and mounted bundles and serves only its own
// VM, so the hall and a game beside it never read each other's scripts, even where their
// modules share a name. The newest loader is also installed as the process's current loader
// (for reads outside any facade's VM).
class LuaLoader : public LuaFileLoader {
public:
    explicit LuaLoader(std::shared_ptr<AppFacade> facade);
    ~LuaLoader() override;

    // The facade's resource manager, looked up on first use.
    ResourceManager* resMgr();

    // Mounts a script bundle of the data folder synchronously (silently nothing when the file
    // is missing), under its name without "lua/" and the bundle extension, lower-cased.
    void AddBundle(const std::string& bundleName);
    // The same as a routine with an asynchronous open; action runs at its end in every case.
    engine::Routine AddBundle2(std::string bundleName, std::function<void()> action);

    std::optional<std::string> ReadFile(const std::string& fileName) override;

    // The asset name of a script file inside the script bundle: backslashes become slashes,
    // slashes underscores, ".lua" is appended unless present, then ".bytes"
    // ("BaseLogic/Main.lua" -> "BaseLogic_Main.lua.bytes").
    static std::string BundleAssetName(std::string_view fileName);
    // The mount key of a bundle name for a bundle extension.
    static std::string MountKey(const std::string& bundleName, const std::string& ext);

    // This loader's search patterns ("/data/hall/lua/?.lua"), tried in order in folder mode.
    void AddLuaPath(const std::string& pattern);
    const std::vector<std::string>& LuaPaths() const { return m_searchPaths; }

    // This loader's mounts.
    std::shared_ptr<engine::AssetBundle> GetMounted(const std::string& key) const;
    void Mount(const std::string& key, std::shared_ptr<engine::AssetBundle> bundle);
    // Unmounts every bundle, keeping what was loaded from them (also done at destruction).
    void UnmountAll();

    const std::shared_ptr<AppFacade>& Facade() const { return m_AppFacade; }

private:
    std::string BundlePath(const std::string& bundleName) const;

    std::shared_ptr<AppFacade> m_AppFacade;
    engine::Ref<ResourceManager> m_resMgr;
    std::vector<std::string> m_searchPaths;
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> m_mounts;
};

}  // namespace kestrel
