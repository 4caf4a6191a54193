#pragma once
// A bare LuaJIT VM with the pb modules, for the pb fuzz targets: runs a setup chunk that
// returns the function each input is given to (as a string). Run the targets with
// -detect_leaks=0: the leak checker cannot follow pointers held in LuaJIT's own memory, so every
// native object a Lua value owns would look leaked; Lua's collector frees them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lua/Lua.h"
#include "lua/pb/LuaPb.h"

namespace kestrel::fuzz {

class PbFuzzVm {
public:
    explicit PbFuzzVm(const char* setup) {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_pushcfunction(L, luaopen_pb);
        lua_call(L, 0, 0);
        if (luaL_loadstring(L, setup) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L, -1));
            std::abort();
        }
        m_fn = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // Runs the function on the input; a Lua error is a finding unless the function caught it.
    void Run(const uint8_t* data, size_t size) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_fn);
        lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            std::fprintf(stderr, "finding: %s\n", lua_tostring(L, -1));
            std::abort();
        }
        lua_gc(L, LUA_GCCOLLECT, 0);  // what one input made is gone before the next (leak checks)
    }
    ~PbFuzzVm() { lua_close(L); }
    lua_State* L;

private:

    int m_fn;
};

// The body of a pb fuzz target: one VM per process, set up on the first input.
inline int FuzzOne(const char* setup, const uint8_t* data, size_t size) {
    static PbFuzzVm vm(setup);
    vm.Run(data, size);
    return 0;
}

}  // namespace kestrel::fuzz
