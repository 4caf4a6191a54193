// The pb module's speed on a representative message (nested, repeated, a map, strings and
// 64-bit integers; 656 bytes encoded), measured inside one LuaJIT VM against cjson on the same
// table, the portable yardstick every machine has.
//   build/bench/bench_PbCodec
// BM_PbAgainstCjson: 20,000 calls of each of pb.encode, cjson.encode, pb.decode, cjson.decode
// per round, five rounds; counters are the medians in microseconds per call and the ratios
// pb/cjson (goals: encode <= 0.30, decode <= 1.3), plus what one call allocates: Lua heap bytes
// per decode against building the same table in Lua, and C heap allocations per call (0).
// BM_PbEncode, BM_PbDecode: the two calls alone, for profiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lua/LuaState.h"

// Counts C heap allocations (the codec should make none per call). Not with sanitizers, which
// bring their own allocator.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
std::atomic<long> g_allocs{0};
}
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#define KESTREL_COUNT_ALLOCS 1
#endif

using namespace kestrel;

namespace {

const char* kScript = R"LUA(
local pb, cjson = require "pb", require "cjson"
assert(pb.loadproto([[
syntax = "proto3";
message Item { int32 id = 1; string name = 2; int64 big = 3; repeated int32 nums = 4; }
message Player {
  int64 uid = 1; string nick = 2; int32 level = 3; double gold = 4; bool vip = 5;
  repeated Item bag = 6; map<string, int32> stats = 7; Item weapon = 8; bytes blob = 9;
}
]], "bench.proto"))
local blob = string.rep("blob", 15)
function MAKE()
    local bag = {}
    for i = 1, 20 do bag[i] = { id = i, name = "item" .. i, big = 1234567890123, nums = { 1, 2, 3, 4, 5 } } end
    return { uid = 9007199254740993, nick = "kestrel player", level = 42, gold = 12345.678, vip = true, bag = bag,
             stats = { hp = 100, mp = 50, str = 12, dex = 9 }, weapon = { id = 7, name = "sword" }, blob = blob }
end
local t = MAKE()
BYTES = pb.encode("Player", t)
JSON = cjson.encode(t)
local d = pb.decode("Player", BYTES)
assert(d.bag[20].name == "item20" and d.stats.dex == 9 and d.weapon.name == "sword" and #d.bag[3].nums == 5)
assert(pb.encode("Player", d) == BYTES)

local clock = os.clock
local ops = {
    pb_encode = function(n) local enc = pb.encode for _ = 1, n do enc("Player", t) end end,
    cjson_encode = function(n) local enc = cjson.encode for _ = 1, n do enc(t) end end,
    pb_decode = function(n) local dec, b = pb.decode, BYTES for _ = 1, n do dec("Player", b) end end,
    cjson_decode = function(n) local dec, j = cjson.decode, JSON for _ = 1, n do dec(j) end end,
    make = function(n) for _ = 1, n do MAKE() end end,
}
-- microseconds per call of one op over n calls
function TIME(name, n)
    local f = ops[name]
    f(200)
    collectgarbage()
    local t0 = clock()
    f(n)
    return (clock() - t0) / n * 1e6
end
-- Lua heap bytes one call allocates (the collector stopped meanwhile)
function HEAP(name, n)
    local f = ops[name]
    collectgarbage()
    collectgarbage("stop")
    local k0 = collectgarbage("count")
    f(n)
    local used = (collectgarbage("count") - k0) * 1024 / n
    collectgarbage("restart")
    collectgarbage()
    return used
end
)LUA";

std::unique_ptr<lua::LuaState> NewVm() {
    auto vm = std::make_unique<lua::LuaState>();
    vm->OpenLibs();
    lua_settop(vm->L(), 0);
    vm->DoString(kScript, "=bench");
    return vm;
}

double Call(lua::LuaState& vm, const char* fn, const char* op, int n) {
    lua_State* L = vm.L();
    lua_getglobal(L, fn);
    lua_pushstring(L, op);
    lua_pushinteger(L, n);
    lua_call(L, 2, 1);
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_PbAgainstCjson(benchmark::State& state) {
    auto vm = NewVm();
    const int kCalls = 20000, kRounds = 5;
    for (auto _ : state) {
        std::vector<double> pe, ce, pd, cd;
        for (int r = 0; r < kRounds; ++r) {
            pe.push_back(Call(*vm, "TIME", "pb_encode", kCalls));
            ce.push_back(Call(*vm, "TIME", "cjson_encode", kCalls));
            pd.push_back(Call(*vm, "TIME", "pb_decode", kCalls));
            cd.push_back(Call(*vm, "TIME", "cjson_decode", kCalls));
        }
        state.counters["pb_encode_us"] = Median(pe);
        state.counters["cjson_encode_us"] = Median(ce);
        state.counters["encode_ratio"] = Median(pe) / Median(ce);
        state.counters["pb_decode_us"] = Median(pd);
        state.counters["cjson_decode_us"] = Median(cd);
        state.counters["decode_ratio"] = Median(pd) / Median(cd);
    }
    lua_getglobal(vm->L(), "BYTES");
    state.counters["bytes"] = double(lua_objlen(vm->L(), -1));
    lua_pop(vm->L(), 1);
    state.counters["decode_lua_bytes"] = Call(*vm, "HEAP", "pb_decode", 1000);
    state.counters["same_table_in_lua_bytes"] = Call(*vm, "HEAP", "make", 1000);
#ifdef KESTREL_COUNT_ALLOCS
    for (const char* op : {"pb_decode", "pb_encode"}) {
        Call(*vm, "TIME", op, 100);  // warm: the shared buffer has grown
        long before = g_allocs.load();
        Call(*vm, "TIME", op, 1000);
        state.counters[std::string("c_allocs_per_") + (op + 3)] = double(g_allocs.load() - before) / 1000;
    }
#endif
}
BENCHMARK(BM_PbAgainstCjson)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PbEncode(benchmark::State& state) {
    auto vm = NewVm();
    vm->DoString("PB, T = require 'pb', MAKE()", "=bench");
    lua_State* L = vm->L();
    for (auto _ : state) {
        lua_getfield(L, LUA_GLOBALSINDEX, "PB");
        lua_getfield(L, -1, "encode");
        lua_pushliteral(L, "Player");
        lua_getglobal(L, "T");
        lua_call(L, 2, 1);
        lua_settop(L, 0);
    }
}
BENCHMARK(BM_PbEncode);

void BM_PbDecode(benchmark::State& state) {
    auto vm = NewVm();
    vm->DoString("PB = require 'pb'", "=bench");
    lua_State* L = vm->L();
    for (auto _ : state) {
        lua_getfield(L, LUA_GLOBALSINDEX, "PB");
        lua_getfield(L, -1, "decode");
        lua_pushliteral(L, "Player");
        lua_getglobal(L, "BYTES");
        lua_call(L, 2, 1);
        lua_settop(L, 0);
    }
}
BENCHMARK(BM_PbDecode);

}  // namespace
