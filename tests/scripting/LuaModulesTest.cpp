// The C modules every VM opens: cjson and cjson.safe, LPeg, bit; and module search.
#include "LuaTestSupport.h"

namespace kestrel::test {

using LuaModules = LuaFixture;

TEST_F(LuaModules, CjsonRoundTripAndSafeErrorReturns) {
    // The doubled backslash leaves a JSON escape for the decoder, which turns U+00E9 into the
    // UTF-8 bytes 195 and 169. A JSON null has to become the cjson.null marker, because storing
    // nil in a Lua table would lose the key.
    Run(R"LUA(
        local cjson = require "cjson"
        local t = cjson.decode('{"a":[1,2,{"b":"x\\u00e9"}],"n":null,"f":1.5,"t":true}')
        assert(t.a[1] == 1 and t.a[3].b == "x\195\169" and t.n == cjson.null and t.f == 1.5 and t.t == true)
        local again = cjson.decode(cjson.encode(t))
        assert(again.a[2] == 2 and again.a[3].b == t.a[3].b and again.f == 1.5)
        assert(cjson.encode({1, 2, 3}) == "[1,2,3]")
        -- the raising variant raises, the safe one returns nil and the message
        assert(not pcall(cjson.decode, "{bad"))
        local safe = require "cjson.safe"
        local v, err = safe.decode("{bad")
        assert(v == nil and type(err) == "string" and err:find("Expected"), tostring(err))
        assert(safe.encode({x = 1}) == '{"x":1}')
        assert(safe ~= cjson)
    )LUA");
}

TEST_F(LuaModules, LpegGrammar) {
    // The trailing -1 matches only at the end of the input; without it "1 + + 2" would succeed on
    // its first number. The division binds to the capture before space is appended, so tonumber
    // receives digits alone. V(1) calls the grammar's first rule again for nested parentheses, and
    // a match without captures returns the position after it: 8 for the seven characters of
    // "(a(b)c)".
    Run(R"LUA(
        local lpeg = require "lpeg"
        assert(lpeg == _G.lpeg or _G.lpeg == nil)
        local P, R, S, C, Ct, V = lpeg.P, lpeg.R, lpeg.S, lpeg.C, lpeg.Ct, lpeg.V
        -- sums of integers with spaces: "1 + 22+333" -> {1, 22, 333}
        local space = S" \t"^0
        local number = C(R"09"^1) / tonumber * space
        local sum = lpeg.P{ "Sum", Sum = Ct(space * number * (P"+" * space * number)^0) * -1 }
        local t = sum:match(" 1 + 22+333")
        assert(t and #t == 3 and t[1] == 1 and t[2] == 22 and t[3] == 333)
        assert(sum:match("1 + + 2") == nil)
        -- balanced parentheses
        local bal = P{ "(" * ((1 - S"()") + V(1))^0 * ")" }
        assert(bal:match("(a(b)c)") == 8 and bal:match("(a(b c)") == nil)
    )LUA");
}

TEST_F(LuaModules, BitOperations) {
    // rshift fills with zeros, so -1, taken as 0xffffffff, leaves 15 after 28 places; arshift
    // copies the sign, so -256 becomes -16.
    Run(R"LUA(
        assert(bit.band(0xff00, 0x0ff0) == 0x0f00)
        assert(bit.bor(1, 2, 4) == 7)
        assert(bit.bxor(0xf0, 0xff) == 0x0f)
        assert(bit.lshift(1, 31) == -2147483648)    -- 32-bit signed results
        assert(bit.rshift(-1, 28) == 15)
        assert(bit.arshift(-256, 4) == -16)
        assert(bit.bnot(0) == -1)
        assert(bit.tohex(255, 4) == "00ff")
        assert(require("bit") == bit)
    )LUA");
}

TEST_F(LuaModules, RequireAndDofileReadThroughTheLoaderSearchPaths) {
    TempDir dir;
    WriteFileBytes(dir.path / "lua/Logic/Util.lua", "local M = {} function M.twice(x) return 2 * x end return M");
    WriteFileBytes(dir.path / "lua/Conf.lua", "CONF_LOADED = (CONF_LOADED or 0) + 1");
    // Clearing first leaves the temporary folder as the only place searched, so paths added
    // earlier cannot satisfy a lookup or hide the expected failure.
    LuaFileLoader::ClearSearchPaths();
    // The question mark stands for the module name with its dots turned into slashes: Logic.Util
    // becomes lua/Logic/Util.lua.
    LuaFileLoader::AddSearchPath((dir.path / "lua/?.lua").string());
    // dofile runs the file on each call, with or without the extension, so the counter reaches 2;
    // require would have run it once. The last argument of find turns off pattern matching, so the
    // dots and other special characters in the message are compared literally.
    Run(R"LUA(
        local u = require "Logic.Util"
        assert(u.twice(21) == 42 and require("Logic/Util") ~= nil)
        dofile("Conf.lua"); dofile("Conf")
        assert(CONF_LOADED == 2)
        local ok, err = pcall(require, "Missing.Module")
        assert(not ok and err:find("no file 'Missing/Module' in the script loader", 1, true), err)
        assert(package.cpath == "")   -- no native modules from disk until the host names a folder
    )LUA");
    // The search paths are set through the class and not through this fixture, so the temporary
    // folder is taken out again before the test ends.
    LuaFileLoader::ClearSearchPaths();
}

// A hot-reload loop clears package.loaded and requires everything again: the built-ins come
// back from package.preload. pb comes back as the same module with the schemas it had.
TEST_F(LuaModules, BuiltinsCanBeRequiredAgainAfterPackageLoadedIsCleared) {
    // The list of standard libraries stays loaded while the rest is removed; Lua permits setting
    // existing keys to nil during a pairs walk. The pb tables must be identical to those saved
    // before, and the Kept schema loaded earlier must still encode and decode. The other modules
    // only have to work again, so their identity is not compared.
    Run(R"LUA(
        local names = { "pb", "pb.slice", "pb.buffer", "pb.conv", "pb.io", "cjson", "cjson.safe", "lpeg", "bit" }
        local before = {}
        for _, name in ipairs(names) do
            before[name] = require(name)
            assert(type(before[name]) == "table", name)
            assert(type(package.preload[name]) == "function", name)
        end
        local pb = before.pb
        assert(pb.loadproto("message Kept { optional int32 n = 1; }", "kept.proto"))
        for k in pairs(package.loaded) do
            if not ({ _G = 1, package = 1, string = 1, table = 1, math = 1, io = 1, os = 1, coroutine = 1, debug = 1, jit = 1 })[k] then
                package.loaded[k] = nil
            end
        end
        for _, name in ipairs(names) do
            local m = require(name)
            assert(type(m) == "table" and package.loaded[name] == m, name)
        end
        -- pb and its companions: the same tables, the same state
        for _, name in ipairs({ "pb", "pb.slice", "pb.buffer", "pb.conv", "pb.io" }) do
            assert(require(name) == before[name], name)
        end
        assert(require("pb").decode("Kept", require("pb").encode("Kept", { n = 7 })).n == 7)
        -- the others are working modules again
        assert(require("cjson").encode({ 1, 2 }) == "[1,2]")
        assert(require("cjson.safe").decode("{bad") == nil)
        assert(require("lpeg").match(require("lpeg").P("ab"), "abc") == 3)
        assert(require("bit").band(6, 3) == 2)
    )LUA");
}

}  // namespace kestrel::test
