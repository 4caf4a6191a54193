/*
 * Owns one Lua VM and connects it to the script loader, the engine log and the engine's routines.
 * The constructor creates the VM and redirects its file functions, OpenLibs adds the bundled C
 * modules, and Start runs the prelude, which receives the wait functions and hands back the
 * function that wakes a coroutine. DoFile, DoString and the lookups need an open VM, so they must
 * not follow Dispose. A registry entry leads from any lua_State of the VM back to its LuaState.
 */
#include "lua/LuaState.h"

#include <atomic>

extern "C" {  // the modules' headers declare C functions without linkage blocks
#include <lua-cjson.h>
#include <lua-lpeg.h>
int luaopen_cjson_safe(lua_State* L);
}

#include "lua/LuaError.h"
#include "engine/Behaviour.h"
#include "engine/Log.h"
#include "lua/LuaFileLoader.h"
#include "lua/Prelude.h"
#include "lua/Stack.h"
#include "lua/Types.h"
#include "lua/pb/LuaPb.h"


namespace kestrel::lua {

namespace {
// Only its address matters: it is the registry key under which From finds the LuaState.
char kStateKey;
std::atomic<bool> g_printEnabled{true};

// The VM's own loader when it has one, else the process's current loader.
LuaFileLoader& CurrentLoader(lua_State* L) {
    static LuaFileLoader folderLoader;  // folder mode over the shared search paths
    if (LuaState* s = LuaState::From(L); s && s->GetLoader()) return *s->GetLoader();
    LuaFileLoader* l = LuaFileLoader::Instance();
    return l ? *l : folderLoader;
}

// Loads a script file through the loader; pushes the chunk, or returns false with an error text pushed.
bool LoadScript(lua_State* L, const std::string& fileName) {
    std::optional<std::string> bytes;
    // A loader's exception becomes an error text here, so callers handle a failed read like any
    // other load failure.
    try {
        bytes = CurrentLoader(L).ReadFile(fileName);
    } catch (const std::exception& e) {
        lua_pushfstring(L, "cannot read %s: %s", fileName.c_str(), e.what());
        return false;
    }
    if (!bytes) {
        lua_pushfstring(L, "cannot open %s", fileName.c_str());
        return false;
    }
    // The "@" tells Lua that the name is a file, so messages begin with the file name instead of
    // quoting the source.
    std::string chunkName = "@" + fileName;
    return luaL_loadbuffer(L, bytes->data(), bytes->size(), chunkName.c_str()) == 0;
}

// package.loaders entry: require "a.b" reads "a/b" through the loader.
int RequireLoader(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    std::string file = name;
    for (char& c : file)
        if (c == '.') c = '/';
    if (LoadScript(L, file)) return 1;
    const char* err = lua_tostring(L, -1);
    // A missing file is returned as text, which lets require go on to the next searcher and list
    // this one in its final message. A file that exists but cannot be read or compiled stops the
    // search with its own error. The prefix has to stay the same as the text LoadScript pushes.
    if (err && std::string(err).rfind("cannot open", 0) == 0) {
        lua_pushfstring(L, "\n\tno file '%s' in the script loader", file.c_str());
        return 1;
    }
    return lua_error(L);
}

int DoFileThroughLoader(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    if (!LoadScript(L, name)) return lua_error(L);
    // The index just below the chunk. With one argument the chunk is at 2 and base is 1; three
    // results then raise the height to 4, and 4 - 1 = 3 are returned.
    int base = lua_gettop(L) - 1;
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

int LoadFileThroughLoader(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    if (LoadScript(L, name)) return 1;
    // Gives scripts nil followed by the message, the result loadfile has on failure.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// print(...) into the engine log, when the scripts' printing switch is on.
int Print(lua_State* L) {
    // Relaxed order is enough because the flag guards no other data.
    if (!g_printEnabled.load(std::memory_order_relaxed)) return 0;
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    engine::Log::Info(std::string_view(s, len));
    return 0;
}

int LogErrorFromScript(lua_State* L) {
    // Null for values that are neither strings nor numbers, hence the fixed text.
    const char* s = lua_tostring(L, 1);
    LogScriptError("Lua", s ? s : "(error object is not a string)");
    return 0;
}

// Runs a library's open function in protected mode with its name as the argument, the way require
// would. On success its single result stays on the stack for the caller to store or drop; on
// failure the stack is level again and LuaError is thrown.
void OpenOne(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        std::string err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        throw LuaError("cannot open library " + std::string(name) + ": " + err);
    }
}
}  // namespace

// One switch for the whole process, so it affects the printing of every VM.
void LuaState::SetPrintEnabled(bool bEnabled) { g_printEnabled = bEnabled; }
bool LuaState::IsPrintEnabled() { return g_printEnabled; }

void LogScriptError(const std::string& context, const std::string& error) { engine::ScriptErrors::Report(context, error); }

// The script waits in progress, by the id the script received. Ids start at 1, which leaves -1
// free to mark a failed start. Start fills in wake and StopWaits clears it.
struct LuaState::Waits {
    int nextId = 1;
    std::map<int, engine::RoutineHandle> pending;
    LuaFunction wake;  // the prelude's Wake(co)
};

LuaState::LuaState() : m_core(std::make_shared<VmCore>()), m_waits(std::make_shared<Waits>()) {
    lua_State* L = luaL_newstate();
    if (!L) throw LuaError("cannot create the Lua VM (out of memory)");
    m_core->L = L;
    InstallTraceback(L, *m_core);
    // Must be in place before anything calls From, as the script loaders and LuaRef's constructor
    // do. The entry is a plain pointer and does not keep this object alive.
    lua_pushlightuserdata(L, &kStateKey);
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);
    luaL_openlibs(L);
    InitObjectRuntime(L);

    // Module search: Lua modules come through the script file loader; C modules through
    // LuaJIT's own searchers over package.cpath, which stays empty until the host sets it
    // (SetCPath): no folder outside the ones the host names is ever searched.
    lua_getglobal(L, "package");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "path");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "cpath");
    lua_getfield(L, -1, "loaders");
    int standard = lua_gettop(L);
    // Builds a new searcher list in which RequireLoader takes the place of the standard second
    // searcher, the one that walks package.path. Preload stays first, so a built-in module wins
    // over a script file of the same name. The package table is just below the old list, at
    // standard - 1.
    lua_newtable(L);
    lua_rawgeti(L, standard, 1);  // package.preload
    lua_rawseti(L, -2, 1);
    lua_pushcfunction(L, RequireLoader);
    lua_rawseti(L, -2, 2);
    lua_rawgeti(L, standard, 3);  // a C library on package.cpath: luaopen_a_b in a/b.so
    lua_rawseti(L, -2, 3);
    lua_rawgeti(L, standard, 4);  // luaopen_a_b in the library a.so
    lua_rawseti(L, -2, 4);
    lua_setfield(L, standard - 1, "loaders");
    lua_pop(L, 2);

    // These have to follow luaL_openlibs, which sets the standard versions of the same globals.
    lua_register(L, "dofile", DoFileThroughLoader);
    lua_register(L, "loadfile", LoadFileThroughLoader);
    lua_register(L, "print", Print);
}

LuaState::~LuaState() { Dispose(); }

// Works from a coroutine's L as well, since the registry is common to the VM. A VM without the
// entry gives null, because lua_touserdata returns null for nil.
LuaState* LuaState::From(lua_State* L) {
    lua_pushlightuserdata(L, &kStateKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* s = static_cast<LuaState*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return s;
}

namespace {
// package.preload entries of the built-in modules: a script that clears package.loaded (a
// hot-reload loop) requires them again. The pb companions come back with pb itself.
int PreloadPb(lua_State* L) {
    luaopen_pb(L);
    return 1;
}
int PreloadPbPart(lua_State* L) {
    // require passes the module name as the first argument, which lets one function serve the four
    // pb parts.
    const char* name = luaL_checkstring(L, 1);
    luaopen_pb(L);  // the modules opened first, with their state
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, name);
    return 1;
}
int PreloadLpeg(lua_State* L) {
    luaopen_lpeg(L);
    return 1;
}
int PreloadBit(lua_State* L) {
    luaopen_bit(L);
    return 1;
}
int PreloadCjson(lua_State* L) {
    luaopen_cjson(L);
    return 1;
}
int PreloadCjsonSafe(lua_State* L) {
    luaopen_cjson_safe(L);
    return 1;
}
}  // namespace

void LuaState::OpenLibs() {
    lua_State* L = m_core->L;
    OpenOne(L, luaopen_pb, "pb");
    OpenOne(L, luaopen_lpeg, "lpeg");
    OpenOne(L, luaopen_bit, "bit");
    // Drops the three results and anything else on the stack, so OpenLibs must not be called while
    // a caller still keeps values there.
    lua_settop(L, 0);
    // cjson and its safe variant, stored in the loaded-modules table so both can be required.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    OpenOne(L, luaopen_cjson, "cjson");
    // The module table is on top and the loaded-modules table just below it, hence -2; the store
    // pops the module again.
    lua_setfield(L, -2, "cjson");
    OpenOne(L, luaopen_cjson_safe, "cjson.safe");
    lua_setfield(L, -2, "cjson.safe");
    lua_pop(L, 1);
    static const luaL_Reg kPreload[] = {
        {"pb", PreloadPb},          {"pb.slice", PreloadPbPart}, {"pb.buffer", PreloadPbPart},
        {"pb.conv", PreloadPbPart}, {"pb.io", PreloadPbPart},
        {"lpeg", PreloadLpeg},      {"bit", PreloadBit},         {"cjson", PreloadCjson},
        {"cjson.safe", PreloadCjsonSafe}, {nullptr, nullptr},
    };
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    for (const luaL_Reg* r = kPreload; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_pop(L, 2);
}

// Replaces the whole search list instead of adding to it. By Lua's convention the patterns are
// separated by semicolons.
void LuaState::SetCPath(const std::string& patterns) {
    lua_State* L = m_core->L;
    lua_getglobal(L, "package");
    lua_pushlstring(L, patterns.data(), patterns.size());
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
}

// Gives the prelude three arguments: start a wait, cancel a wait, log an error. Its result, when
// it is a function, becomes the wake function. Scripts that wait need this to have run, since
// until then wake is empty.
void LuaState::Start() {
    lua_State* L = m_core->L;
    if (luaL_loadbuffer(L, kPreludeSource, std::char_traits<char>::length(kPreludeSource), "@prelude.lua") != 0) {
        std::string err = lua_tostring(L, -1);
        lua_pop(L, 1);
        throw LuaError(err);
    }
    // The wait functions are plain C functions, so each carries this LuaState as its first upvalue
    // and reads it back from there.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, StartWait, 1);
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, CancelWait, 1);
    lua_pushcfunction(L, LogErrorFromScript);
    LuaFunction::PCall(L, 3, 1);
    if (lua_isfunction(L, -1)) m_waits->wake = LuaFunction(L, -1);
    lua_pop(L, 1);
}

namespace {
// The parameters are taken by value because the routine outlives StartWait's locals: references
// would dangle after the first suspension. Holding co also keeps the Lua coroutine from being
// collected while it waits.
engine::Routine WaitThenWake(int kind, double seconds, LuaRef co, LuaFunction wake) {
    switch (kind) {
        case 0: co_await engine::WaitForSeconds(seconds); break;
        case 1: co_await engine::WaitForFixedUpdate(); break;
        case 2: co_await engine::WaitForEndOfFrame(); break;
        default: co_await engine::NextFrame(); break;
    }
    // A script error ends here as a log entry and does not travel on into the engine's routine.
    try {
        wake.Call(co);
    } catch (const std::exception& e) {
        LogScriptError("script wait", e.what());
    }
}
}  // namespace

// StartWait(kind, seconds, co) -> id: a routine on the wait runner wakes the coroutine.
int LuaState::StartWait(lua_State* L) {
    auto* self = static_cast<LuaState*>(lua_touserdata(L, lua_upvalueindex(1)));
    int kind = int(luaL_checkinteger(L, 1));
    double seconds = luaL_optnumber(L, 2, 0);
    luaL_checktype(L, 3, LUA_TTHREAD);
    engine::Behaviour* runner = self->m_waitRunner.Get();
    if (!runner) return luaL_error(L, "no component runs the script waits");
    int id = 0;
    {
        // This block holds the C++ objects so that they are destroyed before lua_error below,
        // which may leave the function without running destructors. The error text crosses over on
        // the Lua stack and id -1 marks the failure.
        std::string error;
        try {
            // Its own share keeps the table of waits alive while the routine is being started.
            auto waits = self->m_waits;
            id = waits->nextId++;
            LuaFunction wake = waits->wake;
            LuaRef co(L, 3);
            // The wake call drops the pending entry through the prelude (CancelWait is not needed).
            engine::RoutineHandle h = runner->StartRoutine(WaitThenWake(kind, seconds, co, wake));
            if (h) waits->pending[id] = h;
            else error = "the component running the script waits is inactive";
            // Drops waits whose handle no longer reads as running, since nothing here removes an
            // entry at the moment its routine ends.
            for (auto it = waits->pending.begin(); it != waits->pending.end();)
                it = it->second ? std::next(it) : waits->pending.erase(it);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) lua_pushstring(L, error.c_str());
        if (!error.empty()) id = -1;
    }
    if (id < 0) return lua_error(L);
    lua_pushinteger(L, id);
    return 1;
}

int LuaState::CancelWait(lua_State* L) {
    auto* self = static_cast<LuaState*>(lua_touserdata(L, lua_upvalueindex(1)));
    int id = int(luaL_checkinteger(L, 1));
    auto it = self->m_waits->pending.find(id);
    // An id that is unknown or already swept is ignored. The entry leaves the map before the
    // routine is stopped, so nothing the stop sets off can find it there.
    if (it != self->m_waits->pending.end()) {
        engine::RoutineHandle h = it->second;
        self->m_waits->pending.erase(it);
        if (auto* runner = self->m_waitRunner.Get()) runner->StopRoutine(h);
    }
    return 0;
}

size_t LuaState::PendingWaits() const {
    size_t n = 0;
    for (auto& [id, h] : m_waits->pending)
        if (h) ++n;
    return n;
}

// Waits already pending are not moved to the new runner. Without a runner StartWait raises a
// script error, while cancelling just drops the entry.
void LuaState::SetWaitRunner(engine::Behaviour* runner) { m_waitRunner = engine::Ref<engine::Behaviour>(runner); }

void LuaState::DoFile(const std::string& fileName) {
    lua_State* L = m_core->L;
    if (!LoadScript(L, fileName)) {
        // The message is copied before the pop, as the Lua string may be collected once it is off
        // the stack.
        std::string err = lua_tostring(L, -1);
        lua_pop(L, 1);
        throw LuaError(err);
    }
    LuaFunction::PCall(L, 0, 0);
}

void LuaState::DoString(const std::string& chunk, const std::string& chunkName) {
    lua_State* L = m_core->L;
    // The chunk name goes in as given; a caller that wants it shown as a file name has to put the
    // "@" in front itself.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName.c_str()) != 0) {
        std::string err = lua_tostring(L, -1);
        lua_pop(L, 1);
        throw LuaError(err);
    }
    LuaFunction::PCall(L, 0, 0);
}

// Walks a dotted name from the globals table and leaves exactly one value on the stack.
// "UI.Hall.Open" reads UI, then Hall in it, then Open in that; when a step on the way is not a
// table the result is nil instead of an indexing error.
void LuaState::PushPath(const std::string& name) {
    lua_State* L = m_core->L;
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_getfield(L, -1, part.c_str());
        // Removes the table just read from, so a single value stays on the stack however deep the
        // name goes.
        lua_remove(L, -2);
        if (dot == std::string::npos) return;
        start = dot + 1;
    }
}

LuaFunction LuaState::GetFunction(const std::string& name, bool bReport) {
    lua_State* L = m_core->L;
    PushPath(name);
    LuaFunction f;
    // The type test is strict: a table that can be called through a metamethod does not count as a
    // function here.
    if (lua_isfunction(L, -1)) f = LuaFunction(L, -1);
    lua_pop(L, 1);
    if (!f && bReport) engine::Log::Error("Lua function " + name + " not exists");
    return f;
}

LuaTable LuaState::GetTable(const std::string& name, bool bReport) {
    lua_State* L = m_core->L;
    PushPath(name);
    LuaTable t;
    if (lua_istable(L, -1)) t = LuaTable(L, -1);
    lua_pop(L, 1);
    if (!t && bReport) engine::Log::Error("Lua table " + name + " not exists");
    return t;
}

void LuaState::SetGlobalInteger(const char* name, int value) {
    lua_pushinteger(m_core->L, value);
    lua_setglobal(m_core->L, name);
}

void LuaState::Collect() {
    if (m_core->L) lua_gc(m_core->L, LUA_GCCOLLECT, 0);
}

size_t LuaState::MemoryBytes() const {
    if (!m_core->L) return 0;
    // Lua reports whole kilobytes and the remaining bytes separately: 250 and 512 make 250 * 1024
    // + 512 = 256512.
    return size_t(lua_gc(m_core->L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(m_core->L, LUA_GCCOUNTB, 0));
}

bool LuaState::IsExecuting() const {
    lua_Debug ar;
    // Level 0 is the function now running; lua_getstack returns 0 when there is none.
    return m_core->L && lua_getstack(m_core->L, 0, &ar) != 0;
}

// Stops the routines first, so that none of them wakes a coroutine later. If the runner is gone,
// the handles are just dropped.
void LuaState::StopWaits() {
    if (auto* runner = m_waitRunner.Get())
        for (auto& [id, h] : m_waits->pending) runner->StopRoutine(h);
    m_waits->pending.clear();
    m_waits->wake = {};
}

void LuaState::Dispose() {
    // A second call finds L null and returns, so the destructor may follow an explicit Dispose.
    if (!m_core->L) return;
    // Comes while L is still set, because freeing the wake function's registry slot needs the open
    // VM.
    StopWaits();
    lua_State* L = m_core->L;
    m_core->L = nullptr;  // references stop touching the VM before it goes
    lua_close(L);
}

}  // namespace kestrel::lua
