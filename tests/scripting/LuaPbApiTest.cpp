// The pb module's documented API, group by group: schema loading and states, options,
// defaults, hooks, the pack formats and the low-level modules, hand-made descriptor sets.
#include "LuaPbSupport.h"

namespace kestrel::test {

namespace {

// The scripts compare raw bytes, so the field numbers here are part of the expectations: opt = 9
// as a varint has tag 9 * 8 = 72, and inner = 5 as a length-delimited field has 5 * 8 + 2 = 42.
// The repeated field is packed because proto3 packs numbers by default, and the optional keyword
// gives opt presence, so an explicit zero is written.
const char* kOptionsProto = R"(syntax = "proto3";
package o;
enum E { ZERO = 0; ONE = 1; }
message Inner { int32 a = 1; }
message M {
  int64 big = 1; uint64 ubig = 2; E e = 3; repeated int32 list = 4; Inner inner = 5;
  map<string, int32> m = 6;
  oneof pick { string s = 7; int32 n = 8; }
  optional int32 opt = 9; sint64 neg = 10; fixed64 fx = 11;
}
)";

// The default of big is -(2^53 + 1), which a double cannot hold: read as a number it becomes
// -9007199254740992, while the string option keeps it exact. 0.125 is exact in binary, so it can
// be compared with equality. The field plain has no default and must read as nil, and Color has no
// zero value, so BLUE can come only from the declared default.
const char* kDefaultsProto = R"(syntax = "proto2";
package d;
message TestDefault {
  enum Color { RED = 1; BLUE = 2; }
  optional int32 defaulted_int = 10 [default = 777];
  optional bool defaulted_bool = 11 [default = true];
  optional string defaulted_str = 12 [default = "foo"];
  optional float defaulted_num = 13 [default = 0.125];
  optional int32 plain = 14;
  optional Color c = 15 [default = BLUE];
  optional int64 big = 16 [default = -9007199254740993];
  repeated int32 list = 17;
}
)";

// Fixture that compiles both shared schemas for each test and publishes where the results are. It
// loads neither into pb: the tests call pb.loadfile themselves, so each decides which types its
// state holds and can load them again after clearing.
class LuaPbApi : public LuaPbFixture {
protected:
    void SetUp() override {
        // The base set-up runs before any schema is compiled or any Lua global is written.
        LuaPbFixture::SetUp();
        // The global holds a file path and not the descriptor bytes; scripts give it to
        // pb.loadfile.
        SetLuaString("OPTIONS_SET", Compile("options", kOptionsProto));
        SetLuaString("DEFAULTS_SET", Compile("defaults", kDefaultsProto));
        // pb and ERR are globals so that the later chunks of a test can use them. ERR passes only
        // if the call raises: it returns the error for the caller to search, and fails with "no
        // error" when the call succeeds.
        Run(R"LUA(
            pb = require "pb"
            function ERR(f, ...) local ok, e = pcall(f, ...); assert(not ok, "no error"); return e end
        )LUA");
    }
};

}  // namespace

// Covers what a state holds and how one replaces another. pb.state() without an argument returns
// the current state and leaves it in place, while an explicit nil installs an empty one; a switch
// returns the state that was current before it. Types loaded into one state are therefore not
// found while the other is active.
TEST_F(LuaPbApi, LoadClearAndSeparateStates) {
    // A refers to B so that clearing B leaves a field whose type is gone. B is declared last,
    // which puts the three bytes cut from the end inside it.
    SetLuaString("A_SET", Compile("a", "syntax = \"proto3\"; package a; message A { int32 x = 1; B b = 2; } message B { int32 y = 1; }"));
    // A separate package in its own set, so a type found in the wrong state is noticed at once.
    SetLuaString("C_SET", Compile("c", "syntax = \"proto3\"; package c; message C { string s = 1; }"));
    // With a.B cleared, encoding x = 5 gives 8, 5: tag 1 * 8, then the value. In the bytes decoded
    // next, 18 is field 2 with a length, 2 * 8 + 2, and its two-byte body has to be skipped
    // without disturbing x. Later, first holds package a and second holds package c; each switch
    // is checked from both sides, one type present and the other absent, and the final decode
    // shows that first still works after two switches.
    Run(R"LUA(
        local bytes = assert(io.open(A_SET, "rb")):read("*a")
        local ok, offset = pb.load(bytes)
        assert(ok == true and offset == #bytes, tostring(offset))
        local bad, at = pb.load(bytes:sub(1, #bytes - 3))   -- cut inside the last type
        assert(bad == false and at > 0 and at <= #bytes, tostring(at))
        assert(pb.type "a.A" and pb.type ".a.B")

        -- clearing one type leaves the others; a field naming it is left out both ways
        pb.clear "a.B"
        assert(pb.type "a.B" == nil and pb.type "a.A")
        assert(pb.encode("a.A", { x = 5, b = { y = 1 } }) == "\8\5")
        local back = pb.decode("a.A", "\8\5\18\2\8\1")
        assert(back.x == 5 and back.b == nil)
        pb.clear()
        assert(pb.type "a.A" == nil)
        local n = 0
        for _ in pb.types() do n = n + 1 end
        assert(n == 0)

        -- states: pb.state(nil) starts a fresh one, switching back restores the first
        assert(pb.loadfile(A_SET))
        local first = pb.state()
        assert(tostring(first):find("pb.State"))
        local old = pb.state(nil)
        assert(old == first and pb.type "a.A" == nil)
        assert(pb.loadfile(C_SET))
        local second = pb.state(old)
        assert(pb.type "a.A" and pb.type "c.C" == nil)
        assert(pb.state(second) == first)
        assert(pb.type "c.C" and pb.type "a.A" == nil)
        pb.state(first)
        assert(pb.decode("a.A", pb.encode("a.A", { b = { y = 3 } })).b.y == 3)

        local kinds = {}
        for name, basename, kind in pb.types() do kinds[name] = basename .. ":" .. kind end
        assert(kinds[".a.A"] == "A:message" and kinds[".a.B"] == "B:message")
    )LUA");
}

// What protoc.lua hands to pb.load: descriptor sets it encodes itself with pb.encode over the
// descriptor types of descriptor.proto, with the constructs libprotobuf's pool refuses.
TEST_F(LuaPbApi, HandMadeDescriptorSetsLikeProtocLua) {
    // Standard error is merged into the output, so an include path or tool problem ends up in r.
    // The cd puts descriptor.pb into the test's own folder.
    std::string r = RunTool("cd " + m_dir.path.string() +
                            " && protoc -I/usr/include --descriptor_set_out=descriptor.pb google/protobuf/descriptor.proto 2>&1");
    // Silence from protoc means success. The assertion ends the test here, since nothing below can
    // work without the descriptor types, and it prints what protoc said.
    ASSERT_EQ(r, "");
    SetLuaString("DESCRIPTOR_SET", (m_dir.path / "descriptor.pb").string());
    // The helper wraps one file table in a FileDescriptorSet, encodes it with pb itself and loads
    // the result, so the descriptor types must be loaded first. Expected bytes: tags is field 2
    // unpacked, so each element repeats tag 16, whereas packing would give 18, 2, 1, 2. pet is 5 *
    // 8 + 2 = 42 with length 0 while its type is unknown. level has tag 100 * 8 = 800, which as a
    // varint is 160, 6. The key end needs brackets because it is a Lua keyword.
    Run(R"LUA(
        assert(pb.loadfile(DESCRIPTOR_SET))
        local function load(file)
            return pb.load(pb.encode(".google.protobuf.FileDescriptorSet", { file = { file } }))
        end
        local I, R = "LABEL_OPTIONAL", "LABEL_REPEATED"
        assert(load {
            name = "first.proto", package = "g", syntax = "proto3",
            enum_type = { { name = "Mode", value = { { name = "FAST", number = 3 }, { name = "SLOW", number = 4 } } } },
            message_type = { {
                name = "Hero",
                field = {
                    -- protoc.lua writes default_value "nil" beside inline options
                    { name = "id", number = 1, label = I, type = "TYPE_INT32", default_value = "nil", options = { deprecated = true } },
                    { name = "tags", number = 2, label = R, type = "TYPE_INT32", default_value = "nil", options = { packed = false } },
                    { name = "mode", number = 3, label = I, type = "TYPE_ENUM", type_name = ".g.Mode" },
                    -- packed on a map
                    { name = "stats", number = 4, label = R, type = "TYPE_MESSAGE", type_name = ".g.Hero.StatsEntry",
                      default_value = "nil", options = { packed = true } },
                    -- a type the next load defines
                    { name = "pet", number = 5, label = I, type = "TYPE_MESSAGE", type_name = ".g.Pet" },
                    -- a bool default, in proto3
                    { name = "alive", number = 6, label = I, type = "TYPE_BOOL", default_value = "true" },
                    -- no kind, a relative name: found by lookup
                    { name = "kind", number = 7, label = I, type_name = "Mode" },
                },
                nested_type = { { name = "StatsEntry", options = { map_entry = true }, field = {
                    { name = "key", number = 1, label = I, type = "TYPE_STRING" },
                    { name = "value", number = 2, label = I, type = "TYPE_INT32" } } } },
                extension_range = { { start = 100, ["end"] = 200 } },   -- in proto3
            } },
        })
        -- defaults: zero for an enum that has no zero value (as the module gives it), the bool
        -- default; proto3 arrays and maps are there, empty
        local h = pb.decode("g.Hero", "")
        assert(h.id == 0 and h.mode == 0 and h.kind == 0 and h.alive == true, tostring(h.mode))
        assert(next(h.tags) == nil and next(h.stats) == nil)
        assert(pb.encode("g.Hero", { tags = { 1, 2 } }) == "\16\1\16\2")   -- packed = false kept in proto3
        local b = pb.encode("g.Hero", { stats = { hp = 7 }, kind = "SLOW", alive = false })
        local d = pb.decode("g.Hero", b)
        assert(d.stats.hp == 7 and d.kind == "SLOW" and d.alive == false)
        -- a type not loaded yet: an empty message, {} back
        assert(pb.encode("g.Hero", { pet = { name = "rex" } }) == "\42\0")
        assert(next(pb.decode("g.Hero", "\42\2\10\0").pet) == nil)

        assert(load {
            name = "second.proto", package = "g", syntax = "proto3",
            message_type = { { name = "Pet", field = { { name = "name", number = 1, label = I, type = "TYPE_STRING" } } } },
            extension = { { name = "level", number = 100, label = I, type = "TYPE_INT32", extendee = ".g.Hero" } },
        })
        local p = pb.decode("g.Hero", pb.encode("g.Hero", { pet = { name = "rex" }, level = 9 }))
        assert(p.pet.name == "rex" and p.level == 9)
        assert(pb.encode("g.Hero", { level = 9 }) == "\160\6\9")

        -- clearing a schema type keeps the descriptor types protoc.lua compiles with
        pb.clear "g.Hero"
        assert(pb.type "g.Hero" == nil and pb.type ".google.protobuf.FileDescriptorSet")
        assert(load { name = "third.proto", message_type = { { name = "Again" } } })
        assert(pb.type ".Again")
    )LUA");
}

// Options stay set until their opposite is chosen, so each block puts back what it changed;
// leaving one out would alter the checks after it. In the cases table the first entry lists the
// options, the second the expected fields, and only the fields named there are compared. The lossy
// case skips the byte comparison, because 9007199254740993 has already become 9007199254740992 as
// a number and would encode differently.
TEST_F(LuaPbApi, OptionsOnATableOfMessages) {
    // The hexadecimal form 0x20000000000001 is 2^53 + 1, the same value as big in decimal. Default
    // arrays are switched on while default values are off, to show that the two are independent:
    // list is there, big is not. With the metatable option a default is visible through indexing
    // but absent to rawget. Decoding into an existing table adds to it: list starts as { 9 },
    // receives 1 and ends with two elements, while keep is untouched.
    Run(R"LUA(
        assert(pb.loadfile(OPTIONS_SET))
        local bytes = pb.encode("o.M", { big = "#9007199254740993", ubig = "#0xffffffffffffffff", e = "ONE", neg = -5,
                                         fx = "#18446744073709551615", n = 5, list = { 1 }, m = { k = 2 } })
        local cases = {
            -- as numbers, 64 bits beyond 2^63 read as their signed value (as the module gives them)
            { {}, lossy = true, { big = 9007199254740992, ubig = -1, e = "ONE", neg = -5, pick = "n", n = 5 } },
            { { "int64_as_string" }, { big = "#9007199254740993", ubig = "#18446744073709551615", fx = "#18446744073709551615", neg = -5 } },
            { { "int64_as_hexstring" }, { big = "#0x20000000000001", ubig = "#0xFFFFFFFFFFFFFFFF", neg = -5 } },
            { { "enum_as_value", "int64_as_string" }, { e = 1 } },
        }
        for i, c in ipairs(cases) do
            for _, o in ipairs(c[1]) do pb.option(o) end
            local t = pb.decode("o.M", bytes)
            local expected = c[2] or c[1]
            for k, v in pairs(expected) do assert(t[k] == v, i .. ": " .. k .. " = " .. tostring(t[k])) end
            -- every exact form encodes back to the same bytes (a number beyond 2^53 is not exact)
            assert(c.lossy or pb.encode("o.M", t) == bytes, i)
            pb.option "int64_as_number"
            pb.option "enum_as_name"
        end
        assert(pb.option "enum_as_name" and ERR(pb.option, "no_such_option"):find("invalid option"))
        assert(ERR(pb.option, "bad\n\0"):find("invalid option 'bad\\n\\0'", 1, true))   -- quoted escaped

        -- absent fields
        local e = pb.decode("o.M", "")
        assert(e.big == 0 and e.e == "ZERO" and e.inner == nil and e.pick == nil and e.opt == nil and e.s == nil)
        assert(next(e.list) == nil and next(e.m) == nil)   -- proto3 arrays and maps: empty tables
        pb.option "no_default_values"
        assert(next(pb.decode("o.M", "")) == nil)
        pb.option "decode_default_array"
        local a = pb.decode("o.M", "")
        assert(type(a.list) == "table" and #a.list == 0 and type(a.m) == "table" and a.big == nil)
        pb.option "no_decode_default_array"
        pb.option "decode_default_message"
        pb.option "use_default_values"
        assert(pb.decode("o.M", "").inner.a == 0)
        pb.option "no_decode_default_message"
        pb.option "use_default_metatable"
        local mt = pb.decode("o.M", "")
        assert(rawget(mt, "big") == nil and mt.big == 0 and getmetatable(mt).__index == pb.defaults "o.M")
        pb.option "auto_default_values"

        -- zeros of proto3 fields are left out unless asked; presence fields keep them
        assert(pb.encode("o.Inner", { a = 0 }) == "")
        assert(pb.encode("o.M", { opt = 0 }) == "\72\0" and pb.decode("o.M", "\72\0").opt == 0)
        pb.option "encode_default_values"
        assert(pb.encode("o.Inner", { a = 0 }) == "\8\0")
        pb.option "no_encode_default_values"

        -- strings are not checked for UTF-8 either way: what encodes decodes
        assert(pb.decode("o.M", pb.encode("o.M", { s = "\255\254" })).s == "\255\254")

        -- type information, pack formats of field types, decoding into a table of one's own
        local name, number, ty, default, label, oneof, index = pb.field("o.M", "n")
        assert(name == "n" and number == 8 and ty == "int32" and default == nil and label == "optional" and oneof == "pick" and index == 1)
        assert(select(3, pb.field("o.M", "list")) == "int32" and select(5, pb.field("o.M", "list")) == "packed")
        assert(select(3, pb.field("o.M", "inner")) == ".o.Inner" and pb.field("o.M", "nope") == nil)
        assert(select(3, pb.field("o.M", "m")) == ".o.M.MEntry" and select(3, pb.type ".o.M.MEntry") == "map")
        assert(pb.typefmt "sint64" == "J" and pb.typefmt "J" == "sint64" and pb.typefmt ".o.E" == "v" and pb.typefmt ".o.Inner" == "message")
        local into = { list = { 9 }, keep = true }
        assert(pb.decode("o.M", pb.encode("o.M", { list = { 1 }, s = "x" }), into) == into)
        assert(into.keep and into.s == "x" and #into.list == 2 and into.list[2] == 1)

        -- oneof: the member decoded names itself; proto3 optional has no oneof name
        local t = pb.decode("o.M", pb.encode("o.M", { s = "x" }))
        assert(t.pick == "s" and t.s == "x" and t.n == nil and t._opt == nil)
    )LUA");
}

// Defaults are tried in the three ways a caller meets them: asked for through pb.defaults, copied
// into a decoded message, and seen through a metatable. Passing nil has two meanings here. For a
// message type it brings back the defaults computed from the schema; for "*array" it leaves
// decoded lists with no metatable at all.
TEST_F(LuaPbApi, Proto2DefaultsAndMetatables) {
    // 80 is the tag of defaulted_int, 10 * 8, so the bytes 80, 5 set that field and leave the
    // others to their defaults. list is field 17: its tag 136 does not fit in seven bits and
    // becomes 136, 1. The field is not packed in proto2, so the tag comes before each of the two
    // elements. Index 9 is past the end of the list, so its value must come from the metatable.
    Run(R"LUA(
        assert(pb.loadfile(DEFAULTS_SET))
        local d = pb.defaults "d.TestDefault"
        assert(d.defaulted_int == 777 and d.defaulted_bool == true and d.defaulted_str == "foo" and d.defaulted_num == 0.125)
        assert(d.c == "BLUE" and d.plain == nil and d.big == -9007199254740992 and d.list == nil)
        -- proto2: nothing is filled in by default
        assert(next(pb.decode("d.TestDefault", "")) == nil)
        pb.option "use_default_values"
        local t = pb.decode("d.TestDefault", "\80\5")
        assert(t.defaulted_int == 5 and t.defaulted_str == "foo" and t.c == "BLUE" and t.plain == nil)
        pb.option "int64_as_string"
        assert(pb.decode("d.TestDefault", "").big == "#-9007199254740993")
        assert(pb.defaults("d.TestDefault").big == "#-9007199254740993")
        pb.option "int64_as_number"
        -- a table of one's own replaces the computed one; nil goes back
        pb.defaults("d.TestDefault", { plain = 42 })
        local u = pb.decode("d.TestDefault", "")
        assert(u.plain == 42 and u.defaulted_int == nil)
        pb.defaults("d.TestDefault", nil)
        assert(pb.decode("d.TestDefault", "").defaulted_int == 777)
        pb.option "use_default_metatable"
        local m = pb.decode("d.TestDefault", "\80\5")
        assert(rawget(m, "defaulted_str") == nil and m.defaulted_str == "foo" and m.defaulted_int == 5)
        pb.option "auto_default_values"
        -- the metatables of decoded arrays and maps
        local arr = { __index = function() return "none" end }
        pb.defaults("*array", arr)
        assert(pb.defaults "*array" == arr)
        local l = pb.decode("d.TestDefault", "\136\1\1\136\1\2")
        assert(#l.list == 2 and l.list[2] == 2 and getmetatable(l.list) == arr and l.list[9] == "none")
        pb.defaults("*array", nil)
        assert(getmetatable(pb.decode("d.TestDefault", "\136\1\1").list) == nil)
    )LUA");
}

// A decode hook receives the finished value; returning nothing keeps it, along with any change
// made in place, and returning something replaces it. Inner messages are hooked before the one
// that contains them, which is why the wrapped o.M already holds "inner:1". pb.hook returns the
// hook that was there before, reads it when given only a name, and removes it when given nil.
TEST_F(LuaPbApi, DecodeAndEncodeHooks) {
    // The hooks that call pb.clear or pb.state(nil) also force a garbage collection, so anything
    // the running decode still needs must be kept alive by the decode itself. The fields and the
    // default big = 0 must still arrive although pb.type already finds nothing. The state is put
    // back before the hook is removed, because the one left active has no o.Inner. Encode hooks
    // work the other way round, turning 7 into { a = 7 } before encoding; once they are disabled
    // the same input is a type error.
    Run(R"LUA(
        assert(pb.loadfile(OPTIONS_SET))
        local bytes = pb.encode("o.M", { inner = { a = 1 } })
        assert(pb.hook("o.Inner", function(t) t.seen = true end) == nil)
        assert(pb.decode("o.M", bytes).inner.seen == nil)   -- hooks are off by default
        pb.option "enable_hooks"
        assert(pb.decode("o.M", bytes).inner.seen == true)
        local old = pb.hook("o.Inner", function(t) return "inner:" .. t.a end)
        assert(type(old) == "function" and pb.decode("o.M", bytes).inner == "inner:1")
        pb.hook("o.M", function(t) return { wrapped = t } end)
        assert(pb.decode("o.M", bytes).wrapped.inner == "inner:1")
        assert(ERR(function() pb.hook("o.Inner", function() error("boom") end); pb.decode("o.M", bytes) end):find("boom"))
        pb.hook("o.M", nil)
        pb.hook("o.Inner", nil)
        assert(pb.hook "o.Inner" == nil and pb.decode("o.M", bytes).inner.a == 1)

        -- a hook that clears the schema or drops the state mid-decode: the call finishes on
        -- what it started with
        pb.hook("o.Inner", function(t) pb.clear() collectgarbage() return t end)
        local t = pb.decode("o.M", pb.encode("o.M", { list = { 1, 2 }, inner = { a = 1 }, s = "after" }))
        assert(t.inner.a == 1 and t.s == "after" and t.big == 0 and pb.type "o.M" == nil)
        assert(pb.loadfile(OPTIONS_SET))
        local first = pb.state()
        pb.hook("o.Inner", function(t) pb.state(nil) collectgarbage() return t end)
        t = pb.decode("o.M", bytes)
        assert(t.inner.a == 1 and pb.type "o.M" == nil)
        pb.state(first)
        pb.hook("o.Inner", nil)
        pb.option "disable_hooks"

        pb.option "enable_enchooks"
        pb.encode_hook("o.Inner", function(v) if type(v) == "number" then return { a = v } end end)
        pb.encode_hook("o.E", function(v) if v == "uno" then return "ONE" end end)
        assert(pb.encode("o.M", { inner = 7, e = "uno" }) == pb.encode("o.M", { inner = { a = 7 }, e = "ONE" }))
        pb.option "disable_enchooks"
        assert(ERR(pb.encode, "o.M", { inner = 7 }):find("table expected at field 'inner', got number", 1, true))
    )LUA");
}

// Each row is checked through buffer.pack, pb.pack and slice.unpack, so writer and reader are both
// held to fixed bytes and cannot agree on a shared mistake. The fourth column is needed where a
// value is written in one form and read in another: hexadecimal input comes back as decimal text.
// The string option stays on for the loop only, since values such as 2^53 + 1 would lose their
// last digit as numbers.
TEST_F(LuaPbApi, PackFormatsAgainstHandComputedBytes) {
    // 300 as a varint is 44 + 128 = 172, then 2. A negative "i" is extended to 64 bits and takes
    // ten bytes, while the zigzag "j" turns -1 into 1 and 1 into 2. Parentheses add a length: 2
    // and "ab" make the four bytes 2, 2, a, b, hence the 4 before them. The "#" step with 1 finds
    // two bytes after the first and inserts that 2. pb.unpack accepts the type and the bytes in
    // either order.
    Run(R"LUA(
        local buffer, slice = require "pb.buffer", require "pb.slice"
        local cases = {   -- format, value, wire bytes, value read back (when it differs)
            { "v", 300, "\172\2" },
            { "i", -1, "\255\255\255\255\255\255\255\255\255\1" },
            { "j", -1, "\1" }, { "j", 1, "\2" },
            { "J", "#-9223372036854775808", "\255\255\255\255\255\255\255\255\255\1" },
            { "u", 4294967295, "\255\255\255\255\15" },
            { "d", 1, "\1\0\0\0" }, { "x", 4294967295, "\255\255\255\255" }, { "y", -2, "\254\255\255\255" },
            { "q", 1, "\1\0\0\0\0\0\0\0" }, { "Y", -1, "\255\255\255\255\255\255\255\255" },
            { "X", "#0xffffffffffffffff", "\255\255\255\255\255\255\255\255", "#18446744073709551615" },
            { "f", 0.125, "\0\0\0\62" }, { "F", 0.125, "\0\0\0\0\0\0\192\63" },
            { "b", true, "\1" }, { "s", "foo", "\3foo" },
            { "I", "#9007199254740993", "\129\128\128\128\128\128\128\16" },
            { "U", "#0xffffffffffffffff", "\255\255\255\255\255\255\255\255\255\1", "#18446744073709551615" },
        }
        pb.option "int64_as_string"   -- 64-bit values read back follow the option
        for _, c in ipairs(cases) do
            local fmt, value, wire, back = c[1], c[2], c[3], c[4] or c[2]
            assert(buffer.pack(fmt, value) == wire, fmt .. " " .. pb.tohex(buffer.pack(fmt, value)))
            assert(pb.pack(fmt, value) == wire, fmt)
            local got = slice.unpack(wire, fmt)
            assert(got == back, fmt .. " read " .. tostring(got))
        end
        pb.option "int64_as_number"
        assert(buffer.pack("cc", "foo", "bar") == "foobar")
        assert(buffer.pack("v(vs)v", 1, 2, "ab", 3) == "\1\4\2\2ab\3")
        -- "#" k: the length of what follows the first k bytes, inserted after them
        local b = buffer.new():pack("v", 1):pack("vv", 2, 3):pack("#", 1)
        assert(b:result() == "\1\2\2\3" and #b == 4 and b:tohex(-2) == "02 03" and b:result(2, 3) == "\2\2")
        assert(buffer("foo", "bar"):result() == "foobar" and buffer.new("x"):reset("yz"):result() == "yz")
        assert(tostring(b):find("pb.Buffer"))
        assert(pb.tohex("\1\35\255") == "01 23 FF" and pb.tohex("abc", 2) == "62 63")
        assert(pb.fromhex "01 23 456789ABCDEF" == "\1\35\69\103\137\171\205\239")
        assert(pb.result(b, 2) == "\2\2\3" and pb.result("hello", -3, -2) == "ll")
        assert(ERR(buffer.pack, "z", 1):find("invalid format"))
        assert(ERR(buffer.pack, "v", {}):find("number/'#number' expected for type 'varint', got table", 1, true))

        -- pb.pack and pb.unpack by type: the fields' values in field-number order
        assert(pb.loadfile(OPTIONS_SET))
        assert(pb.pack("o.Inner", 150) == "\8\150\1")
        assert(pb.unpack("o.Inner", "\8\150\1") == 150 and pb.unpack("\8\150\1", "o.Inner") == 150)
        local big, ubig, e = pb.unpack("o.M", pb.pack("o.M", 1, 2, "ONE"))
        assert(big == 1 and ubig == 2 and e == "ONE")
        -- an encode into a buffer appends
        local out = buffer.new("\0")
        assert(pb.encode("o.Inner", { a = 1 }, out) == out and out:result() == "\0\8\1")
    )LUA");
}

// Walks a message by hand through nested views. enter reads a length and narrows the slice to that
// many bytes, unpack consumes from the view, and leave returns to the outer level just past it, so
// the calls have to be paired. Level 1 is the whole input and one enter makes it 2. pb.decode on a
// slice reads the view without using it up, which is why the tag 8 and the value 150 can still be
// unpacked afterwards.
TEST_F(LuaPbApi, SliceStreamingConvAndIo) {
    // The file does not exist yet: pbio.dump creates it, joining its arguments, and the zero byte
    // shows that content is not cut at a terminator.
    SetLuaString("IO_PATH", (m_dir.path / "io.bin").string());
    // In a format, "*" jumps to an absolute position, "+" skips forward and "@" returns the
    // position: after the two bytes of 300 it is 3. In 1, 128 the last byte announces another that
    // never comes, which is an error, unlike an empty rest. The slice over 3 to 5 counts from 1
    // and includes both ends, and entering 2 to 3 counts within that view. encode_int32 keeps the
    // low 32 bits: 0x123FFFFFFFE leaves 0xFFFFFFFE, which is -2.
    Run(R"LUA(
        local slice, conv, pbio = require "pb.slice", require "pb.conv", require "pb.io"
        assert(pb.loadfile(OPTIONS_SET))
        local bytes = pb.encode("o.M", { list = { 1, 2, 300 }, inner = { a = 150 } })
        local s = slice.new(bytes)
        assert(s:unpack "v" == 4 * 8 + 2)          -- list, packed
        s:enter()
        local t = {}
        while #s > 0 do t[#t + 1] = s:unpack "v" end
        assert(table.concat(t, ",") == "1,2,300" and s:level() == 2)
        s:leave()
        assert(s:unpack "v" == 5 * 8 + 2)           -- inner
        s:enter()
        local pos, i, j = s:level(2)
        assert(pos == i and j - i + 1 == 3, pos .. " " .. i .. " " .. j)
        assert(pb.decode("o.Inner", s).a == 150)    -- decodes the current view
        assert(s:unpack("v") == 8 and s:unpack("v") == 150 and #s == 0)
        local _, level = s:leave()
        assert(level == 1 and #s == 0)
        assert(tostring(s):find("pb.Slice"))

        local v1, v2 = slice.new("\1\2"):unpack("v*v", 1)
        assert(v1 == 1 and v2 == 1)
        local v, at = slice.new("\172\2\5"):unpack("v@")
        assert(v == 300 and at == 3)
        local a, b = slice.new("\1\2\3"):unpack("v+v", 1)
        assert(a == 1 and b == 3)
        -- nothing left reads as nil; a value cut short is an error
        assert(slice.new("\1"):unpack("vv") == 1 and select(2, slice.new("\1"):unpack("vv")) == nil)
        assert(ERR(function() slice.new("\1\128"):unpack("vv") end):find("invalid varint value at offset 2", 1, true))
        assert(select("#", slice.new("abc"):unpack("c", 2)) == 1 and slice.new("abc"):unpack("c", 2) == "ab")
        local view = slice.new("0123456789", 3, 5)
        assert(#view == 3 and view:result() == "234")
        view:enter(2, 3)
        assert(view:result() == "34")
        assert(ERR(function() slice.new("\5ab"):enter() end):find("bytes wireformat expected at offset 1", 1, true))

        assert(conv.encode_sint32(-1) == 1 and conv.decode_sint32(1) == -1 and conv.encode_sint32(1) == 2)
        assert(conv.encode_uint32(-1) == 4294967295 and conv.decode_int32(4294967295) == -1)
        pb.option "int64_as_string"   -- 64-bit results follow the option
        assert(conv.encode_sint64("#-9223372036854775808") == "#18446744073709551615")
        assert(conv.decode_sint64("#18446744073709551615") == "#-9223372036854775808")
        assert(conv.decode_double(conv.encode_double(0.1)) == 0.1)   -- the bits, exact as text
        pb.option "int64_as_number"
        assert(conv.encode_sint64("#-9223372036854775808") == -1)
        assert(conv.encode_int32(-1) == -1 and conv.encode_int32(0x123FFFFFFFE) == -2 and conv.encode_sint32("---1") == 1)
        assert(conv.encode_float(0.125) == 0x3E000000 and conv.decode_float(0x3E000000) == 0.125)

        assert(pbio.dump(IO_PATH, "\0\1", "\2") == true)
        assert(pbio.read(IO_PATH) == "\0\1\2")
        local none, err = pbio.read(IO_PATH .. ".missing")
        assert(none == nil and err:find("cannot open"))
    )LUA");
}

// Where code written for the module relies on its behaviour at the edges: reflection of
// unknown names, the module's return values, defaults, hooks and bytes it writes.
TEST_F(LuaPbApi, ModuleBehaviourAtTheEdges) {
    // Each type sets up one edge. ONE and UNO share the number 1, Top contains itself through
    // again, Mid adds a level for nested defaults, Leaf appears as a single, repeated and map
    // value, and gone exists to be cleared on its own. Kind is field 4, so the bytes 32, 1 select
    // the alias.
    SetLuaString("EDGE_SET", Compile("edge", R"(syntax = "proto3";
package e;
enum Kind { option allow_alias = true; NONE = 0; ONE = 1; UNO = 1; TWO = 2; }
message Leaf { int32 v = 1; }
message Mid { Leaf leaf = 1; }
message Top { Mid mid = 1; Top again = 2; repeated Leaf leaves = 3; map<string, Leaf> byName = 4; }
message Rec { string name = 1; int32 age = 2; repeated int32 packs = 3; Kind kind = 4; int32 gone = 5; Leaf leaf = 6; }
)"));
    // proto2 does not pack by default, so v asks for it and plain does not; that shows an empty
    // list writing its tag in one case and nothing in the other.
    SetLuaString("P2_SET", Compile("p2", R"(syntax = "proto2";
package p2;
message Packs { repeated int32 v = 1 [packed = true]; repeated int32 plain = 2; map<string, int32> m = 3; }
)"));
    // In 10, 2, 18, 9 the file entry has two bytes: tag 18 for the package and a length of 9 with
    // nothing behind it, so the reported offset is 4, the place of that length. The failed load
    // leaves the types loaded earlier usable. The types iterator takes the previous name as its
    // argument, so passing nil again returns the first type. In 10, 1, 5, 26, 0 a packed list
    // holds 5 and an empty entry creates the map. st:setdefault() makes the old state current
    // again after pb.state(nil).
    Run(R"LUA(
        local buffer, slice = require "pb.buffer", require "pb.slice"
        -- pb.load: the module's two values
        local bytes = assert(io.open(EDGE_SET, "rb")):read("*a")
        local r = { pb.load(bytes) }
        assert(#r == 2 and r[1] == true)
        r = { pb.load("\10\2\18\9") }   -- a file whose package runs past its end: where that value starts
        assert(#r == 2 and r[1] == false and r[2] == 4, tostring(r[2]))
        assert(pb.loadfile(P2_SET))

        -- reflection: by number too; names it does not know give nil
        assert(pb.field("e.Rec", 2) == "age" and select(2, pb.field("e.Rec", 2)) == 2 and pb.field("e.Rec", 99) == nil)
        assert(pb.field("e.Nope", "x") == nil and pb.fields "e.Nope" == nil and pb.enum("e.Nope", 1) == nil)
        assert(pb.enum("e.Kind", 1) == "UNO" and pb.enum("e.Kind", "ONE") == 1)   -- of aliases, the last name
        local iter = pb.types()
        local first = iter()
        assert(first and iter(nil, "no such type") == nil and iter(nil, nil) == first)
        local names = {}
        for name in pb.fields "e.Rec" do names[#names + 1] = name end
        assert(table.concat(names, ",") == "name,age,packs,kind,gone,leaf")
        assert(pb.typefmt "string" == "t" and pb.typefmt "t" == "string" and pb.typefmt "64bit" == "q" and pb.typefmt "nope" == "!")

        -- pb.clear(type, field) drops one field
        pb.clear("e.Rec", "gone")
        assert(pb.field("e.Rec", "gone") == nil and pb.encode("e.Rec", { gone = 5, age = 1 }) == "\16\1")

        -- proto3 decoding: empty arrays and maps, aliases
        local t = pb.decode("e.Rec", "")
        assert(next(t.packs) == nil and t.kind == "NONE" and t.leaf == nil)
        assert(pb.decode("e.Rec", "\32\1").kind == "UNO")
        -- enum values from integer text of the module's forms, 64 bits under int64_as_string
        assert(pb.encode("e.Rec", { kind = "#2" }) == "\32\2" and pb.encode("e.Rec", { kind = "-1" }) == pb.encode("e.Rec", { kind = -1 }))
        pb.option "enum_as_value"
        pb.option "int64_as_string"
        assert(pb.decode("e.Rec", pb.encode("e.Rec", { kind = "#18446744073709551615" })).kind == "#18446744073709551615")
        pb.option "int64_as_number"
        assert(pb.decode("e.Rec", pb.encode("e.Rec", { kind = -1 })).kind == -1)
        pb.option "enum_as_name"

        -- the bytes the module writes: an empty packed array keeps its tag, others write nothing
        assert(pb.encode("p2.Packs", { v = {}, plain = {}, m = {} }) == "\10\0" and pb.encode("e.Rec", { packs = {} }) == "")
        assert(next(pb.decode("p2.Packs", "\10\0").v) == nil and pb.decode("p2.Packs", "").plain == nil)

        -- default metatables of decoded arrays and maps: there from the start, "*arr" too
        local mapMeta, arrMeta = pb.defaults "*map", pb.defaults "*arr"
        assert(type(mapMeta) == "table" and arrMeta == pb.defaults "*array")
        local packs = pb.decode("p2.Packs", "\10\1\5\26\0")
        assert(getmetatable(packs.v) == arrMeta and getmetatable(packs.m) == mapMeta)
        -- the defaults table is its own __index: use_default_metatable sets it as the metatable
        local d = pb.defaults "e.Rec"
        assert(d.__index == d and d.age == 0)
        pb.option "use_default_metatable"
        assert(getmetatable(pb.decode("e.Rec", "")) == d)
        pb.option "auto_default_values"

        -- decode_default_message fills nested messages all the way, and stops at a type that
        -- contains itself
        pb.option "decode_default_message"
        local top = pb.decode("e.Top", "")
        assert(top.mid.leaf.v == 0 and top.again == nil and next(top.leaves) == nil)
        pb.option "no_decode_default_message"

        -- hooks run for enum values too
        pb.option "enable_hooks"
        pb.hook("e.Kind", function(v) return "kind:" .. v end)
        assert(pb.decode("e.Rec", "\32\2").kind == "kind:TWO")
        pb.hook("e.Kind", nil)
        pb.option "disable_hooks"

        -- pb.pack into a buffer; pb.unpack fills absent messages with empty ones of their type
        local out = buffer.new("\0")
        assert(pb.pack("e.Rec", out, "ann", 3) == out and out:result() == "\0\10\3ann\16\3")
        local name, age, packs2, kind, leaf = pb.unpack("e.Rec", slice.new(pb.pack("e.Rec", "bo")))
        assert(name == "bo" and age == 0 and next(packs2) == nil and kind == "NONE" and leaf.v == 0)
        local _, _, leaves, byName = pb.unpack("e.Top", "")
        assert(leaves.v == 0 and byName.key == "")   -- as the module gives them: a message of the field's type
        pb.option "no_default_values"
        assert(select(5, pb.unpack("e.Rec", "")) == nil)
        pb.option "auto_default_values"

        -- the module's helpers take plain strings; pb.state() answers the module's methods
        assert(buffer.tohex("\1\255") == "01 FF" and buffer.result("abc", 2) == "bc" and slice.tohex("\2") == "02")
        local st = pb.state()
        assert(type(st.setdefault) == "function")
        local old = pb.state(nil)
        assert(old == st and pb.type "e.Rec" == nil)
        st:setdefault()
        assert(pb.type "e.Rec")

        -- a group that is never ended is read as its tag alone (the module's reading); a whole
        -- group of an unknown field is skipped
        assert(pb.decode("e.Leaf", "\91\8\7").v == 7)           -- 91: field 11, start group
        assert(pb.decode("e.Leaf", "\91\8\7\92\8\9").v == 9)  -- 92: its end, after a field 1 inside
    )LUA");
}

// Garbage and every cut of a valid message: a Lua error naming the type, never a crash.
TEST_F(LuaPbApi, GarbageAndTruncatedBytesAreLuaErrors) {
    // Some cuts end exactly between two fields and decode normally, as does the empty one, so
    // failures are counted and only required to occur. Each error must blame argument 2, the
    // bytes, give an offset and end with a type in package o; the pattern allows one name after
    // the package, so .o.M.MEntry would not match. In the second loop the lengths run from 0 to
    // 39, success is allowed, and an error must name its message but need not carry an offset. The
    // fixed seed makes a failing round repeatable.
    Run(R"LUA(
        assert(pb.loadfile(OPTIONS_SET))
        local bytes = pb.encode("o.M", { big = 1, s = "text", list = { 1, 2, 3 }, inner = { a = -1 }, m = { k = 1 }, fx = 7 })
        local failures = 0
        for n = 0, #bytes - 1 do
            local ok, err = pcall(pb.decode, "o.M", bytes:sub(1, n))
            if not ok then
                failures = failures + 1
                assert(err:find("^bad argument #2 to '[^']+' %(") and err:find("at offset %d+") and err:find("in message %.o%.%w+$"), err)
            end
        end
        assert(failures > 0)
        local seed = 7
        for round = 1, 300 do
            local parts = {}
            for k = 1, round % 40 do
                seed = (seed * 1103515245 + 12345) % 2147483648
                parts[k] = string.char(seed % 256)
            end
            local ok, err = pcall(pb.decode, "o.M", table.concat(parts))
            assert(ok or err:find("^bad argument #2 to '[^']+' %(.*%) in message %.o%.%w+$"), err)
        end
    )LUA");
}

}  // namespace kestrel::test
