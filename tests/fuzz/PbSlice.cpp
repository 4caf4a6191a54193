// libFuzzer target: pb.slice driven by its own input: each step reads an operation code from the
// slice and then reads, enters, leaves or moves as it says. Nothing may crash or raise, except
// entering a bytes value that is not there.
#include <cstddef>
#include <cstdint>

#include "PbFuzzVm.h"

namespace {

const char* kSetup = R"LUA(
local slice, buffer = require "pb.slice", require "pb.buffer"
local formats = { "v", "d", "q", "s", "b", "f", "F", "i", "j", "u", "x", "y", "I", "J", "U", "X", "Y", "@" }
return function(data)
    local s = slice.new(data)
    -- a value cut short is an error that says where; nothing left reads as nil
    local function read(...)
        local ok, v = pcall(s.unpack, s, ...)
        if ok then return v end
        assert(v:find("^invalid [%w ]+ at offset %d+$"), v)
        return nil
    end
    for _ = 1, 300 do
        local c = read "u"
        if c == nil then break end
        local op = c % 25
        if op < #formats then
            local f = formats[op + 1]
            local v = read(f)
            if v ~= nil and f ~= "@" then buffer.pack(f, v) end   -- what reads, writes
        elseif op == 18 then
            local ok, err = pcall(s.enter, s)
            assert(ok or err:find("bytes wireformat expected at offset %d+"), err)
        elseif op == 19 then
            local ok, err = pcall(s.leave, s, c % 3)
            assert(ok or err:find("exceed max level"), err)
        elseif op == 20 then
            s:level(math.floor(c / 25) % 6 - 2)
        elseif op == 21 then
            s:enter(math.floor(c / 25) % 9 - 4, math.floor(c / 225) % 9 - 4)
        elseif op == 22 then
            s:result(math.floor(c / 25) % 7 - 3)
            s:tohex(1, 4)
        elseif op == 23 then
            read("c", math.floor(c / 25) % 8)
        else
            s:unpack((c % 2 == 0) and "*" or "+", math.floor(c / 25) % 11 - 5)
        end
        assert(#s >= 0)
    end
    local pb = require "pb"
    assert(pb.result(s) == s:result() and #pb.tohex(s) == math.max(0, 3 * #s - 1))
end
)LUA";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kestrel::fuzz::FuzzOne(kSetup, data, size); }
