// The cost of crossing between native code and Lua, and the size of an idle VM.
//   build/bench/bench_LuaBinding
// BM_BusSendToLuaHandler vs BM_BarePcallOfTheHandler: a bus Send from native code to one Lua
// handler against a bare lua_pcall of the same function with the same array (ns per call).
// BM_BoundStaticTwoArgs vs BM_BareCFunctionTwoArgs: a Lua call of a bound static method with
// two arguments against a bare lua_CFunction doing the same work (ns per call, from Lua).
// BM_IdleVm: creating a VM as LuaManager does; counters: Lua heap of the idle VM (KiB) and the
// process's resident growth per VM kept alive (KiB).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "facades/EventManager.h"
#include "lua/Binder.h"
#include "scripting/Bindings.h"
#include "lua/LuaState.h"

using namespace kestrel;

namespace {

std::unique_ptr<lua::LuaState> NewVm() {
    auto vm = std::make_unique<lua::LuaState>();
    vm->SetGlobalInteger("CurAppType", 0);
    vm->OpenLibs();
    lua_settop(vm->L(), 0);
    lua::RegisterAllBindings(vm->L());
    vm->Start();
    return vm;
}

const char* kHandler = "HITS = 0; function HANDLER(args) HITS = HITS + #args end";

void BM_BusSendToLuaHandler(benchmark::State& state) {
    auto vm = NewVm();
    vm->DoString(kHandler);
    vm->DoString("EventManager.Inst:_Register(77, HANDLER)");
    EventArgs args{1, "text", 2.5};
    for (auto _ : state) EventManager::Inst().Send(77, args);
    vm->DoString("EventManager.Inst:UnRegister(77, HANDLER)");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusSendToLuaHandler);

void BM_BarePcallOfTheHandler(benchmark::State& state) {
    auto vm = NewVm();
    vm->DoString(kHandler);
    lua_State* L = vm->L();
    lua_getglobal(L, "HANDLER");
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_createtable(L, 3, 0);
        lua_pushnumber(L, 1);
        lua_rawseti(L, -2, 1);
        lua_pushlstring(L, "text", 4);
        lua_rawseti(L, -2, 2);
        lua_pushnumber(L, 2.5);
        lua_rawseti(L, -2, 3);
        if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePcallOfTheHandler);

int BareAdd(lua_State* L) {
    double a = luaL_checknumber(L, 1), b = luaL_checknumber(L, 2);
    lua_pushnumber(L, a + b);
    return 1;
}

constexpr int kCallsPerLoop = 1000;
const char* kLoop = "local f = ... return function(n) local s = 0 for i = 1, n do s = f(s, i) end return s end";

void RunLoop(benchmark::State& state, lua::LuaState& vm) {
    lua_State* L = vm.L();  // the function under test is on the stack
    if (luaL_loadstring(L, kLoop) != 0) state.SkipWithError("load");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    int loop = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
        lua_pushinteger(L, kCallsPerLoop);
        lua_call(L, 1, 1);
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop);
}

void BM_BoundStaticTwoArgs(benchmark::State& state) {
    auto vm = NewVm();
    lua::Binder(vm->L()).StaticClass("Bench").Function("Add", [](double a, double b) { return a + b; });
    vm->PushPath("Bench.Add");
    RunLoop(state, *vm);
}
BENCHMARK(BM_BoundStaticTwoArgs);

void BM_BareCFunctionTwoArgs(benchmark::State& state) {
    auto vm = NewVm();
    lua_pushcfunction(vm->L(), BareAdd);
    RunLoop(state, *vm);
}
BENCHMARK(BM_BareCFunctionTwoArgs);

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_IdleVm(benchmark::State& state) {
    double heapKiB = 0;
    for (auto _ : state) {
        auto vm = NewVm();
        vm->Collect();
        heapKiB = double(vm->MemoryBytes()) / 1024.0;
        benchmark::DoNotOptimize(vm.get());
    }
    // resident growth per VM kept alive, over a batch of them
    std::vector<std::unique_ptr<lua::LuaState>> keep;
    long before = ResidentKiB();
    for (int i = 0; i < 20; ++i) {
        keep.push_back(NewVm());
        keep.back()->Collect();
    }
    long after = ResidentKiB();
    state.counters["lua_heap_KiB"] = heapKiB;
    state.counters["rss_per_vm_KiB"] = double(after - before) / 20.0;
}
BENCHMARK(BM_IdleVm)->Unit(benchmark::kMicrosecond);

}  // namespace
