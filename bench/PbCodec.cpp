// The pb module's speed on a representative message (nested, repeated, a map, strings and
// 64-bit integers; 656 bytes encoded), measured inside one LuaJIT VM against cjson on the same
// table, the portable yardstick every machine has.
//   build/bench/bench_PbCodec
// BM_PbAgainstCjson: 20,000 calls of each of pb.encode, cjson.encode, pb.decode, cjson.decode
// per round, five rounds; counters are the medians in microseconds per call and the ratios
// pb/cjson (goals: encode <= 0.30, decode <= 1.3), plus what one call allocates: Lua heap bytes
// per decode against building the same table in Lua, and C heap allocations per call (0).
// The same rounds also run a straightforward C encoder and decoder of the message on
// libprotobuf's generated classes (table -> message -> bytes and back): pb/generated ratios.
// BM_PbEncode, BM_PbDecode: the two calls alone, for profiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include "PbBench.pb.h"
#include "lua/LuaState.h"

// Counts C heap allocations (the codec should make none per call). Not with sanitizers, which
// bring their own allocator.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
// Replaced allocation functions count calls here and pass them on to glibc, while an embedded Lua
// script builds the test message, cross-checks the codecs and holds the timing loops. NewVm
// prepares a VM with that script, and Call runs its TIME or HEAP function by name. The main
// benchmark gathers samples in rounds and reduces them to medians and ratios, then reads this
// counter around further runs. Two smaller benchmarks bypass the script's loops and call the codec
// straight from native code.
std::atomic<long> g_allocs{0};
}
// These glibc entry points do the real work. Calling malloc from inside its own replacement would
// recurse forever.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// The replacement holds for the whole process, so the count covers every caller of malloc, not
// just the codec. free needs no counterpart, because the memory still comes from glibc's heap.
extern "C" void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
// Each call counts as one, even when the block is resized in place.
extern "C" void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// Set only when the counter exists, so the code that reads it is compiled under the same
// condition.
#define KESTREL_COUNT_ALLOCS 1
#endif

using namespace kestrel;

namespace {

// The asserts run once while the script loads, before TIME and HEAP are defined, so codecs that
// disagree never get as far as being timed. TIME makes 200 warm-up calls and a full collection
// first, so earlier garbage is not charged to the op. os.clock gives CPU time: 0.1 s over 20,000
// calls is 5 microseconds each. HEAP can read growth as allocation only because the stopped
// collector frees nothing meanwhile.
const char* kScript = R"LUA(
local pb, cjson = require "pb", require "cjson"
assert(pb.loadproto(PROTO, "PbBench.proto"))
local blob = string.rep("blob", 15)
function MAKE()
    local bag = {}
    for i = 1, 20 do bag[i] = { id = i, name = "item" .. i, big = 1234567890123, nums = { 1, 2, 3, 4, 5 } } end
    return { uid = 9007199254740993, nick = "kestrel player", level = 42, gold = 12345.678, vip = true, bag = bag,
             stats = { hp = 100, mp = 50, str = 12, dex = 9 }, weapon = { id = 7, name = "sword" }, blob = blob }
end
local t = MAKE()
BYTES = pb.encode("pbbench.Player", t)
JSON = cjson.encode(t)
local d = pb.decode("pbbench.Player", BYTES)
assert(d.bag[20].name == "item20" and d.stats.dex == 9 and d.weapon.name == "sword" and #d.bag[3].nums == 5)
assert(pb.encode("pbbench.Player", d) == BYTES)
-- the generated classes' map order is their own: compare lengths and contents
local c = C_ENCODE(t)
assert(#c == #BYTES and pb.decode("pbbench.Player", c).stats.dex == 9 and C_DECODE(BYTES).bag[20].name == "item20")

local clock = os.clock
local ops = {
    pb_encode = function(n) local enc = pb.encode for _ = 1, n do enc("pbbench.Player", t) end end,
    cjson_encode = function(n) local enc = cjson.encode for _ = 1, n do enc(t) end end,
    pb_decode = function(n) local dec, b = pb.decode, BYTES for _ = 1, n do dec("pbbench.Player", b) end end,
    cjson_decode = function(n) local dec, j = cjson.decode, JSON for _ = 1, n do dec(j) end end,
    make = function(n) for _ = 1, n do MAKE() end end,
    c_encode = function(n) local enc = C_ENCODE for _ = 1, n do enc(t) end end,
    c_decode = function(n) local dec, b = C_DECODE, BYTES for _ = 1, n do dec(b) end end,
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

// ---- the message through libprotobuf's generated classes, as a C module would do it ----

void FillItem(lua_State* L, int idx, pbbench::Item& item) {
    // idx must be an absolute stack index: each lua_getfield here pushes a value, so a negative
    // index would point at something else from the second field on. The four values stay on the
    // stack until the single pop at the end.
    lua_getfield(L, idx, "id");
    if (!lua_isnil(L, -1)) item.set_id(int32_t(lua_tonumber(L, -1)));
    lua_getfield(L, idx, "name");
    if (lua_isstring(L, -1)) {
        size_t n;
        const char* s = lua_tolstring(L, -1, &n);
        item.set_name(s, n);
    }
    lua_getfield(L, idx, "big");
    if (!lua_isnil(L, -1)) item.set_big(int64_t(lua_tonumber(L, -1)));
    lua_getfield(L, idx, "nums");
    if (lua_istable(L, -1)) {
        int n = int(lua_objlen(L, -1));
        // The nums table is on top at the start of each pass, and the pop at the end of the pass
        // restores that for the next lua_rawgeti.
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            item.add_nums(int32_t(lua_tonumber(L, -1)));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 4);
}

// Expects the complete table that MAKE builds as argument 1; unlike FillItem, it does not test its
// own fields for nil. Field values are left on the stack, which keeps the string pointers valid
// until the setters have copied them, and Lua discards them on return. At most about 14 slots are
// in use, within the 20 that Lua guarantees a C function.
int CEncode(lua_State* L) {
    pbbench::Player p;
    lua_getfield(L, 1, "uid");
    p.set_uid(int64_t(lua_tonumber(L, -1)));
    lua_getfield(L, 1, "nick");
    size_t n;
    const char* s = lua_tolstring(L, -1, &n);
    p.set_nick(s, n);
    lua_getfield(L, 1, "level");
    p.set_level(int32_t(lua_tonumber(L, -1)));
    lua_getfield(L, 1, "gold");
    p.set_gold(lua_tonumber(L, -1));
    lua_getfield(L, 1, "vip");
    p.set_vip(lua_toboolean(L, -1));
    lua_getfield(L, 1, "bag");
    int count = int(lua_objlen(L, -1));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        // lua_gettop turns the item's position into the absolute index that FillItem needs.
        FillItem(L, lua_gettop(L), *p.add_bag());
        lua_pop(L, 1);
    }
    lua_getfield(L, 1, "stats");
    lua_pushnil(L);
    // lua_next needs the key left unchanged. lua_tostring would convert a numeric key in place and
    // break the traversal, so this relies on the keys of stats being strings. Popping only the
    // value leaves the key for the next step.
    while (lua_next(L, -2)) {
        (*p.mutable_stats())[lua_tostring(L, -2)] = int32_t(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_getfield(L, 1, "weapon");
    FillItem(L, lua_gettop(L), *p.mutable_weapon());
    lua_getfield(L, 1, "blob");
    s = lua_tolstring(L, -1, &n);
    p.set_blob(s, n);
    // The bytes are built in a C++ string and then copied into a Lua string, and both steps are
    // part of the measured cost.
    std::string out;
    p.SerializeToString(&out);
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// Leaves one new table on top of the stack for the caller to store. Every field is written, so one
// that was unset in the message appears with its protobuf default rather than as nil.
void PushItem(lua_State* L, const pbbench::Item& item) {
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, item.id());
    lua_setfield(L, -2, "id");
    lua_pushlstring(L, item.name().data(), item.name().size());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, double(item.big()));
    lua_setfield(L, -2, "big");
    lua_createtable(L, item.nums_size(), 0);
    for (int i = 0; i < item.nums_size(); ++i) {
        lua_pushnumber(L, item.nums(i));
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "nums");
}

// The reverse of CEncode. Tables are created with their final sizes, so filling them causes no
// rehash. 64-bit fields become Lua numbers, which are exact only up to 2 to the 53rd.
int CDecode(lua_State* L) {
    size_t n;
    const char* s = lua_tolstring(L, 1, &n);
    pbbench::Player p;
    if (!p.ParseFromArray(s, int(n))) return luaL_error(L, "cannot parse");
    lua_createtable(L, 0, 9);
    lua_pushnumber(L, double(p.uid()));
    lua_setfield(L, -2, "uid");
    lua_pushlstring(L, p.nick().data(), p.nick().size());
    lua_setfield(L, -2, "nick");
    lua_pushnumber(L, p.level());
    lua_setfield(L, -2, "level");
    lua_pushnumber(L, p.gold());
    lua_setfield(L, -2, "gold");
    lua_pushboolean(L, p.vip());
    lua_setfield(L, -2, "vip");
    lua_createtable(L, p.bag_size(), 0);
    for (int i = 0; i < p.bag_size(); ++i) {
        PushItem(L, p.bag(i));
        // Protobuf counts from 0 and Lua from 1, so bag(0) lands at index 1. lua_rawseti also pops
        // the item, leaving the bag table on top again.
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "bag");
    lua_createtable(L, 0, int(p.stats_size()));
    for (const auto& [k, v] : p.stats()) {
        lua_pushlstring(L, k.data(), k.size());
        lua_pushnumber(L, v);
        lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "stats");
    // For an unset weapon the accessor returns the default instance, so the result still has a
    // weapon table.
    PushItem(L, p.weapon());
    lua_setfield(L, -2, "weapon");
    lua_pushlstring(L, p.blob().data(), p.blob().size());
    lua_setfield(L, -2, "blob");
    return 1;
}

// The order matters: the script requires its modules, reads PROTO and calls C_ENCODE and C_DECODE
// as it loads, so the libraries and these globals must be in place before DoString.
std::unique_ptr<lua::LuaState> NewVm() {
    auto vm = std::make_unique<lua::LuaState>();
    vm->OpenLibs();
    lua_settop(vm->L(), 0);
    std::ifstream in(PB_BENCH_PROTO);
    std::stringstream proto;
    proto << in.rdbuf();
    lua_pushstring(vm->L(), proto.str().c_str());
    lua_setglobal(vm->L(), "PROTO");
    lua_register(vm->L(), "C_ENCODE", CEncode);
    lua_register(vm->L(), "C_DECODE", CDecode);
    vm->DoString(kScript, "=bench");
    return vm;
}

// fn is TIME or HEAP and op must be a key of the script's ops table. The call is unprotected, so a
// Lua error is not caught here. The stack is left as it was found.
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

// Takes a copy, so sorting leaves the caller's samples in order. Five samples give index 2, the
// third smallest; an even count would give the upper of the middle two. The vector must not be
// empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_PbAgainstCjson(benchmark::State& state) {
    auto vm = NewVm();
    const int kCalls = 20000, kRounds = 5;
    for (auto _ : state) {
        std::vector<double> pe, ce, pd, cd, ge, gd;
        // Each round runs all six ops in turn, so a slow spell of the machine tends to touch them
        // all rather than spoil one op's samples.
        for (int r = 0; r < kRounds; ++r) {
            pe.push_back(Call(*vm, "TIME", "pb_encode", kCalls));
            ce.push_back(Call(*vm, "TIME", "cjson_encode", kCalls));
            ge.push_back(Call(*vm, "TIME", "c_encode", kCalls));
            pd.push_back(Call(*vm, "TIME", "pb_decode", kCalls));
            cd.push_back(Call(*vm, "TIME", "cjson_decode", kCalls));
            gd.push_back(Call(*vm, "TIME", "c_decode", kCalls));
        }
        state.counters["generated_encode_us"] = Median(ge);
        state.counters["generated_decode_us"] = Median(gd);
        state.counters["encode_vs_generated"] = Median(pe) / Median(ge);
        state.counters["decode_vs_generated"] = Median(pd) / Median(gd);
        state.counters["pb_encode_us"] = Median(pe);
        state.counters["cjson_encode_us"] = Median(ce);
        // A ratio of two medians, not a median of per-round ratios: 3 and 10 microseconds give
        // 0.3.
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
    // op + 3 skips the "pb_" prefix, so the counters are named c_allocs_per_decode and
    // c_allocs_per_encode.
    for (const char* op : {"pb_decode", "pb_encode"}) {
        Call(*vm, "TIME", op, 100);  // warm: the shared buffer has grown
        long before = g_allocs.load();
        Call(*vm, "TIME", op, 1000);
        state.counters[std::string("c_allocs_per_") + (op + 3)] = double(g_allocs.load() - before) / 1000;
    }
#endif
}
// One iteration is enough, because the body repeats its own rounds; the useful results are the
// counters, not the time the framework prints.
BENCHMARK(BM_PbAgainstCjson)->Iterations(1)->Unit(benchmark::kMillisecond);

// Calls pb.FN("pbbench.Player", ARG) in a loop (ARG a global: the table or the bytes).
void CallLoop(benchmark::State& state, const char* fn, const char* arg) {
    auto vm = NewVm();
    // The script keeps its own pb and t local, so globals are made here for the native loop to
    // fetch.
    vm->DoString("PB, T = require 'pb', MAKE()", "=bench");
    lua_State* L = vm->L();
    for (auto _ : state) {
        lua_getfield(L, LUA_GLOBALSINDEX, "PB");
        lua_getfield(L, -1, fn);
        lua_pushliteral(L, "pbbench.Player");
        lua_getglobal(L, arg);
        lua_call(L, 2, 1);
        // Drops both the result and the module table, so the stack does not grow from one
        // iteration to the next. The field and global lookups are part of the measured time.
        lua_settop(L, 0);
    }
}
void BM_PbEncode(benchmark::State& state) { CallLoop(state, "encode", "T"); }
BENCHMARK(BM_PbEncode);
// BYTES is the encoded message the script stored when the VM was set up, whereas T above comes
// from CallLoop.
void BM_PbDecode(benchmark::State& state) { CallLoop(state, "decode", "BYTES"); }
BENCHMARK(BM_PbDecode);

}  // namespace
