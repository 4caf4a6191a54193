#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// bundle mounted as "lua" (the facade's "lua" + PackExtName); in folder mode from the shared
// search paths. Creating one makes it the loader every VM reads through and empties the shared
// search paths and mounted bundles.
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

    // The shared mounts (one map for the process).
    static std::shared_ptr<engine::AssetBundle> GetMounted(const std::string& key);
    static void Mount(const std::string& key, std::shared_ptr<engine::AssetBundle> bundle);
    // Unmounts every bundle, keeping what was loaded from them.
    static void UnmountAll();

    const std::shared_ptr<AppFacade>& Facade() const { return m_AppFacade; }

private:
    std::string BundlePath(const std::string& bundleName) const;

    std::shared_ptr<AppFacade> m_AppFacade;
    engine::Ref<ResourceManager> m_resMgr;
};

}  // namespace kestrel
