// libFuzzer target: pb.load of any bytes (descriptor sets ship with halls), then an encode and a
// decode of every message type it defined. Loading answers true or false with an offset; the
// codec raises Lua errors only.
#include <cstddef>
#include <cstdint>

#include "PbFuzzVm.h"

namespace {

const char* kSetup = R"LUA(
local pb = require "pb"
return function(data)
    pb.clear()
    local ok, offset = pb.load(data)
    assert(type(offset) == "number" and offset >= 0 and offset <= #data)
    if not ok then return end
    local n = 0
    for name, _, kind in pb.types() do
        n = n + 1
        if n > 50 then break end
        if kind == "message" then
            local okd, t = pcall(pb.decode, name, data:sub(1, 64))
            if okd then pcall(pb.encode, name, t) end
            for field in pb.fields(name) do assert(type(field) == "string") end
        end
    end
end
)LUA";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kestrel::fuzz::FuzzOne(kSetup, data, size); }
