#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/Ref.h"
#include "engine/Routine.h"
#include "lua/Lua.h"
#include "lua/LuaRef.h"

namespace engine {
class Behaviour;
}

namespace kestrel {
class LuaFileLoader;
}

namespace kestrel::lua {

// One Lua VM (LuaJIT) with the binding runtime: the standard libraries, script file loading
// through its own or the current LuaFileLoader (`require`, `dofile`, `loadfile`), `print` into the engine
// log, script references, and the script waits run by a component of the host's choosing.
// Main thread only.
class LuaState {
public:
    LuaState();
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    static LuaState* From(lua_State* L);
    lua_State* L() const { return m_core->L; }
    const std::shared_ptr<VmCore>& Core() const { return m_core; }
    bool IsOpen() const { return m_core->L != nullptr; }

    // The extension libraries: pb, lpeg, bit, then cjson and cjson.safe into package.loaded;
    // each of them (and pb's companions) also in package.preload, so it can be required again
    // after a script cleared package.loaded.
    void OpenLibs();
    // package.cpath: the ";"-separated patterns ("/data/hall/lua/?.so") that require searches
    // for C modules. Empty (the default) searches nowhere.
    void SetCPath(const std::string& patterns);
    // The binding layer's prelude: script waits, coroutine helpers and the frame event tables.
    void Start();

    // Runs a script file found through the loader ("BaseLogic/Main.lua"); errors throw
    // LuaError with the script's message and traceback.
    void DoFile(const std::string& fileName);
    // Runs a chunk; returns nothing, errors throw LuaError.
    void DoString(const std::string& chunk, const std::string& chunkName = "chunk");

    // The function at a global, possibly dotted, name ("mod.fn"). When it is missing and
    // bReport is set, logs "Lua function {0} not exists" and returns an empty function.
    LuaFunction GetFunction(const std::string& name, bool bReport = true);
    LuaTable GetTable(const std::string& name, bool bReport = true);
    // Pushes the value at a dotted global name (nil when any part is missing).
    void PushPath(const std::string& name);

    void SetGlobalInteger(const char* name, int value);

    // The scripts' printing switch, shared by every VM: while off, print writes nothing. The
    // host sets it (on by default).
    static void SetPrintEnabled(bool bEnabled);
    static bool IsPrintEnabled();

    // The loader this VM reads its script files through; without one (nullptr, the default) it
    // reads through the process's current loader (LuaFileLoader::Instance). The loader must
    // outlive its use by the VM.
    void SetLoader(LuaFileLoader* loader) { m_loader = loader; }
    LuaFileLoader* GetLoader() const { return m_loader; }

    // The component whose routines run the script waits ("WaitForSeconds" ...).
    void SetWaitRunner(engine::Behaviour* runner);
    engine::Behaviour* GetWaitRunner() const { return m_waitRunner.Get(); }
    size_t PendingWaits() const;

    // A Lua function is running on this VM (the caller is inside a call from the scripts).
    bool IsExecuting() const;
    // Stops the routines of pending script waits; their coroutines are not resumed.
    void StopWaits();

    void Collect();
    size_t MemoryBytes() const;
    // Closes the VM; references into it read as empty from now on.
    void Dispose();

private:
    struct Waits;
    static int StartWait(lua_State* L);
    static int CancelWait(lua_State* L);

    std::shared_ptr<VmCore> m_core;
    engine::Ref<engine::Behaviour> m_waitRunner;
    std::shared_ptr<Waits> m_waits;
    LuaFileLoader* m_loader = nullptr;
};

// Logs a script error that ends one call the shell made into the scripts (a handler, a
// callback, a frame event): the context and the error as the message, and the error with its
// Lua traceback as the log's stack trace (what the bus forwards to the scripts' Exception
// handlers).
void LogScriptError(const std::string& context, const std::string& error);

}  // namespace kestrel::lua
