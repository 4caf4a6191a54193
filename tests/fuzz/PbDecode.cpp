// libFuzzer target: pb.decode of any bytes under every option set. Bad bytes must be a Lua error
// naming the type and the byte offset; what decodes must encode, and that encoding must decode
// to the same values again (map entries come out in table order, so bytes may differ).
#include <cstddef>
#include <cstdint>

#include "PbFuzzVm.h"

namespace {

const char* kSetup = R"LUA(
local pb = require "pb"
assert(pb.loadproto([[
syntax = "proto3";
package f;
enum E { ZERO = 0; ONE = 1; TWO = 2; }
message Leaf { sint32 s = 1; fixed32 f = 2; float fl = 3; repeated bool flags = 4; E e = 5; }
message Node {
  int32 i32 = 1; int64 i64 = 2; uint32 u32 = 3; uint64 u64 = 4; sint64 s64 = 5; fixed64 f64 = 6;
  sfixed32 sf32 = 7; sfixed64 sf64 = 8; double d = 9; bool b = 10; string s = 11; bytes raw = 12;
  E e = 13; Leaf leaf = 14; repeated Leaf leaves = 15; repeated int64 nums = 16;
  map<string, Leaf> byName = 17; map<int64, E> byId = 18; Node next = 19;
  oneof pick { string text = 20; Leaf other = 21; }
  optional int32 opt = 22; repeated E es = 23; repeated double ds = 24;
}
]], "fuzz.proto"))
local option_sets = {
    { "int64_as_string", "enum_as_name", "auto_default_values" },
    { "int64_as_hexstring", "enum_as_value", "no_default_values", "decode_default_array" },
    -- absent messages decode as tables here, so each round trip grows by a level: no stability check
    { "int64_as_string", "enum_as_name", "use_default_values", "decode_default_message", grows = true },
    { "int64_as_string", "enum_as_value", "use_default_metatable", "no_decode_default_array", "no_decode_default_message" },
}
local function same(a, b)
    if type(a) ~= type(b) then return false end
    if type(a) ~= "table" then return a == b or (a ~= a and b ~= b) end
    for k, v in pairs(a) do if not same(v, b[k]) then return false end end
    for k in pairs(b) do if a[k] == nil then return false end end
    return true
end
return function(data)
    local set = option_sets[(data:byte(1) or 0) % #option_sets + 1]
    for _, o in ipairs(set) do pb.option(o) end
    if not set.grows then pb.option "no_decode_default_message" end
    local ok, t = pcall(pb.decode, "f.Node", data:sub(2))
    if not ok then
        assert(t:find("^bad argument #2 to '[^']+' %(.+ at offset %d+.*%) in message %.f%.[%w.]+$"), t)
        return
    end
    local again = pb.decode("f.Node", pb.encode("f.Node", t))
    assert(set.grows or same(pb.decode("f.Node", pb.encode("f.Node", again)), again), "round trip changed the values")
end
)LUA";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kestrel::fuzz::FuzzOne(kSetup, data, size); }
