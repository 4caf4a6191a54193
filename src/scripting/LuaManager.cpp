#include "scripting/LuaManager.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/AppConst.h"
#include "boot/ShellError.h"
#include "engine/ComponentRegistry.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "resources/LuaLoader.h"
#include "resources/ResUtil.h"
#include "scripting/Bindings.h"
#include "lua/LuaFileLoader.h"
#include "lua/LuaLooper.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"

namespace kestrel {

LuaManager::LuaManager() = default;
LuaManager::~LuaManager() { Close(); }

void LuaManager::Awake() {
    RegisterScriptingComponents();
    std::shared_ptr<AppFacade> facade = GetFacade();
    // 1. the loader; without a facade link (never so in the shell) folder mode only
    if (facade) {
        m_loader = std::make_unique<LuaLoader>(facade);
    } else {
        m_loader = std::make_unique<LuaFileLoader>();
        LuaFileLoader::ClearSearchPaths();
        LuaFileLoader::SetInstance(m_loader.get());
    }
    m_lua = std::make_unique<lua::LuaState>();        // 2. the VM, 3. its module search
    m_lua->SetLoader(m_loader.get());                 // through its own loader only
    m_lua->SetGlobalInteger("CurAppType", facade ? int(facade->InstType()) : int(FaceType::ePlat));  // 4.
    m_lua->OpenLibs();                                // 5. pb, lpeg, bit, cjson, cjson.safe
    lua_settop(m_lua->L(), 0);                        // 6.
    lua::RegisterAllBindings(m_lua->L());             // 7. classes; callbacks wrap on demand
    m_lua->SetWaitRunner(this);                       // 8. the script waits and the prelude
    m_lua->Start();
}

void LuaManager::OnDestroy() { Close(); }

void LuaManager::InitStart() {
    m_bStarted = true;
    if (!m_lua || !m_lua->IsOpen()) throw ShellError("LuaManager: the Lua VM is closed");
    InitLuaPath();
    InitLuaBundle();
    // The VM was started at creation: the prelude is compiled in, nothing to read.
    StartMain();
    StartLooper();
    m_bRunning = true;
}

void LuaManager::InitLuaPath() {
    std::shared_ptr<AppFacade> facade = GetFacade();
    if (!facade) throw ShellError(GetSceneObject().GetPath() + " has no AppFacadeWrapper: no data folder for the scripts");
    std::string folder = facade->DataPath() + "lua";
    if (!std::filesystem::path(folder).is_absolute()) throw ShellError(folder + " is not a full path");
    std::string pattern = folder + (folder.back() == '/' ? "" : "/") + "?.lua";
    if (auto* loader = dynamic_cast<LuaLoader*>(m_loader.get()))
        loader->AddLuaPath(pattern);
    else
        LuaFileLoader::AddSearchPath(pattern);
    m_lua->SetCPath(AppConst::LuaCPath ? *AppConst::LuaCPath : DefaultCPath(folder));
}

// C modules are searched beside the scripts in the data folder and in the package's "lua"
// folder (when the package is a folder: a library cannot be loaded out of an archive).
std::string LuaManager::DefaultCPath(const std::string& scriptFolder) {
    std::string cpath = scriptFolder + (scriptFolder.back() == '/' ? "" : "/") + "?.so";
    if (engine::Engine::HasCurrent()) {
        const std::string& package = engine::Engine::Current().GetConfig().packagePath;
        std::error_code ec;
        if (!package.empty() && std::filesystem::is_directory(package, ec)) cpath += ";" + package + "/lua/?.so";
    }
    return cpath;
}

void LuaManager::InitLuaBundle() {
    if (!m_loader || !m_loader->IsBundleMode()) return;
    std::shared_ptr<AppFacade> facade = GetFacade();
    if (!facade) return;
    std::string name = "lua" + facade->PackExtName();
    if (auto* loader = dynamic_cast<LuaLoader*>(m_loader.get())) loader->AddBundle(name);
}

void LuaManager::StartMain() {
    m_lua->DoFile("BaseLogic/Main.lua");
    lua::LuaFunction main = m_lua->GetFunction("Main");
    if (!main) throw ShellError("Lua function Main not exists");
    try {
        main.Call();
    } catch (const lua::LuaError&) {
        m_bMainRaised = true;
        throw;
    }
    main.Release();
}

void LuaManager::StartLooper() {
    auto* looper = GetSceneObject().AddComponent<lua::LuaLooper>();
    looper->Bind(m_lua.get());
    m_loop = engine::Ref<lua::LuaLooper>(looper);
}

void LuaManager::DoFile(const std::string& filename) {
    if (!m_lua || !m_lua->IsOpen()) throw ShellError("LuaManager: the Lua VM is closed");
    m_lua->DoFile(filename);
}

void LuaManager::DoFileByPath(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        engine::Log::Warning("DoFileByPath not Path: " + path);
        return;
    }
    if (!m_lua || !m_lua->IsOpen()) throw ShellError("LuaManager: the Lua VM is closed");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string bytes = std::move(ss).str();
    if (AppConst::extLuaSec) ResUtil::_simpleEnc(bytes);
    m_lua->DoString(bytes, "main");
}

std::optional<std::vector<lua::LuaValue>> LuaManager::CallFunction(const std::string& funcName,
                                                                   const std::vector<lua::LuaValue>& args) {
    if (!m_lua || !m_lua->IsOpen()) return std::nullopt;
    lua::LuaFunction f = m_lua->GetFunction(funcName);
    if (!f) return std::nullopt;
    return f.CallWith(args);
}

void LuaManager::LuaGC() {
    if (m_lua) m_lua->Collect();
}

void LuaManager::Close() {
    if (auto* loop = m_loop.Get()) {
        loop->Bind(nullptr);
        engine::Destroy(loop);
    }
    m_loop.Reset();
    if (m_lua) {
        if (m_lua->IsExecuting() && engine::Engine::HasCurrent()) {
            // Closed from inside a script call (a script calling Close): the running code must
            // return first, so the VM goes with the next frame's posts.
            std::shared_ptr<lua::LuaState> closing(std::move(m_lua));
            std::shared_ptr<LuaFileLoader> loader(std::move(m_loader));  // the code may still read files
            closing->StopWaits();
            engine::Engine::Current().Post([closing, loader] { closing->Dispose(); });
        } else {
            m_lua->Dispose();
        }
        m_lua.reset();
    }
    m_loader.reset();
    m_bRunning = false;
    m_bClosed = true;
}

}  // namespace kestrel
