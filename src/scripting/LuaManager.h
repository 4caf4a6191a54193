#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Ref.h"
#include "facades/Manager.h"

namespace kestrel {

class LuaFileLoader;
namespace lua {
class LuaState;
class LuaLooper;
class LuaValue;
}  // namespace lua

// Host of a facade's Lua VM. At its creation it builds the script file loader and the VM:
// "CurAppType", the extension libraries, every binding, and the script waits run by this
// component. InitStart (called by the game manager once the facade's resources are ready)
// adds the data folder's search path, mounts the script bundle, runs "BaseLogic/Main.lua",
// calls its global "Main" and attaches the per-frame driver.
class LuaManager : public Manager {
    KESTREL_COMPONENT(LuaManager, Manager)

public:
    LuaManager();
    ~LuaManager() override;

    void Awake() override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eNone; }

    // Raises ShellError when the data folder is not absolute or "Main" is missing, and
    // lua::LuaError when a script fails; the per-frame driver is then not attached.
    void InitStart();
    void InitLuaPath();
    static std::string DefaultCPath(const std::string& scriptFolder);
    void InitLuaBundle();
    void StartMain();
    void StartLooper();

    // A script file through the loader ("Logic/Hall"); script errors raise lua::LuaError.
    void DoFile(const std::string& filename);
    // A script file by full path, unscrambled first when AppConst.extLuaSec is set; a missing
    // file only logs "DoFileByPath not Path: {0}".
    void DoFileByPath(const std::string& path);
    // Calls a (dotted) global function with args; every result, or nothing when there is no
    // VM or no such function (reported). A script error raises lua::LuaError.
    std::optional<std::vector<lua::LuaValue>> CallFunction(const std::string& funcName, const std::vector<lua::LuaValue>& args);
    void LuaGC();
    // Destroys the driver, disposes the VM and drops the loader; safe to call more than once.
    void Close();
    lua::LuaState* GetLuaState() const { return m_lua.get(); }
    LuaFileLoader* GetLoader() const { return m_loader.get(); }

    // InitStart was called / has run "Main" and attached the driver / Close ran.
    bool IsStarted() const { return m_bStarted; }
    bool IsRunning() const { return m_bRunning; }
    bool IsClosed() const { return m_bClosed; }
    // InitStart failed because "Main" itself raised an error (the script was there and ran).
    bool MainRaised() const { return m_bMainRaised; }

private:
    std::unique_ptr<LuaFileLoader> m_loader;  // `loader`
    std::unique_ptr<lua::LuaState> m_lua;     // `lua`
    engine::Ref<lua::LuaLooper> m_loop;       // `loop`
    bool m_bStarted = false;
    bool m_bRunning = false;
    bool m_bClosed = false;
    bool m_bMainRaised = false;
};

// Registers the script host's components with the engine's component registry (prefabs
// name LuaBehaviour, AnimLuaCb, LuaEventTrigger, the UI listeners, ButtonScale ...). Idempotent.
void RegisterScriptingComponents();

}  // namespace kestrel
