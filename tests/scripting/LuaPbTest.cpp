// The pb module against protoc: the same .proto and data, encoded and decoded both ways.
#include "LuaPbSupport.h"

namespace kestrel::test {

namespace {

// The field numbers are part of the tests: the wire bytes in the bad-input cases are written by
// hand from them. A tag is number times 8 plus wire type, so a length-delimited at (17) is 138,
// written as the varint \138\1, and nums (18) is \146\1. Field 31 has to stay undeclared, because
// \250\1 is used as the tag of an unknown field. Node refers to itself so that a Lua table can be
// nested without end.
const char* kProto = R"(syntax = "proto3";
package kt;
enum Color { RED = 0; GREEN = 1; BLUE = 2; }
message Point { int32 x = 1; sint32 y = 2; }
message Node { Node next = 1; int32 v = 2; }
message Sample {
  int32 i32 = 1;  int64 i64 = 2;  uint32 u32 = 3;  uint64 u64 = 4;
  sint32 s32 = 5; sint64 s64 = 6; fixed32 f32 = 7; fixed64 f64 = 8;
  sfixed32 sf32 = 9; sfixed64 sf64 = 10;
  float fl = 11;  double db = 12; bool ok = 13;
  string text = 14; bytes raw = 15;
  Color color = 16;
  Point at = 17;
  repeated int32 nums = 18;
  repeated Point path = 19;
  map<string, int32> scores = 20;
  map<int64, Point> byId = 21;
  repeated Color palette = 22;
}
)";

// The text form protoc prints for the table the scripts encode below.
const char* kSampleText = R"(i32: -7
i64: 9007199254740993
u32: 4000000000
u64: 18446744073709551615
s32: -3
s64: -9223372036854775808
f32: 12345
f64: 1
sf32: -1
sf64: -2
fl: 1.5
db: 0.25
ok: true
text: "h\303\251llo"
raw: "\000\001\377"
color: BLUE
at {
  x: 1
  y: -2
}
nums: 1
nums: 2
nums: 300
path {
  x: 5
}
path {
  y: 6
}
scores {
  key: "a"
  value: 1
}
byId {
  key: 12345678901234567
  value {
    x: 9
  }
}
palette: GREEN
palette: RED
)";

// Compiles the schema above with protoc before each test and binds the protoc helpers to
// kt.Sample, so a test passes only the data. Tests hand values to Lua and read them back through
// globals, which outlive a single Run chunk.
class LuaPb : public LuaPbFixture {
protected:
    void SetUp() override {
        LuaPbFixture::SetUp();
        // Needs the base SetUp first. The .proto also stays in m_dir, where the later protoc
        // --decode and --encode runs read it again.
        m_set = Compile("sample", kProto);
    }
    // The one-argument overload hides the inherited three-argument one, so the call has to be
    // qualified; without that, lookup would find only this function and the call would not
    // compile.
    std::string ProtocDecode(const std::string& bytes) { return LuaPbFixture::ProtocDecode("sample", "kt.Sample", bytes); }
    std::string ProtocEncode(const std::string& text) { return LuaPbFixture::ProtocEncode("sample", "kt.Sample", text); }
    // Path of the compiled descriptor set inside m_dir. Tests pass it to pb.loadfile.
    std::string m_set;
};

}  // namespace

// Checks both directions: bytes from pb.encode go through protoc to text, and bytes protoc makes
// from that text go through pb.decode. The last check compares the two encodings byte for byte, so
// pb has to write fields in the same order as protoc. Each map holds one entry because Lua's table
// order is unspecified and a second entry could change the bytes.
TEST_F(LuaPb, EncodeMatchesProtocAndProtocBytesDecode) {
    // Handing the path over as a global keeps it out of the Lua source, so it needs no quoting or
    // escaping.
    SetLuaString("SET_PATH", m_set);
    // pb, SAMPLE and BYTES are globals on purpose: the next chunk and LuaString read them.
    // Integers too large for a double are given as text; 9007199254740993 is 2^53 + 1 and would
    // round to a neighbour. Lua escapes are decimal and protoc's are octal, so \195\169 here is
    // \303\251 in kSampleText. The value 300 needs a two-byte varint, and notAField must be
    // skipped for the texts to match.
    Run(R"LUA(
        pb = require "pb"
        assert(pb.loadfile(SET_PATH))
        SAMPLE = {
            i32 = -7, i64 = "9007199254740993", u32 = 4000000000, u64 = "18446744073709551615",
            s32 = -3, s64 = "-9223372036854775808", f32 = 12345, f64 = 1, sf32 = -1, sf64 = -2,
            fl = 1.5, db = 0.25, ok = true, text = "h\195\169llo", raw = "\0\1\255",
            color = "BLUE", at = { x = 1, y = -2 },
            nums = { 1, 2, 300 }, path = { { x = 5 }, { y = 6 } },
            scores = { a = 1 }, byId = { ["12345678901234567"] = { x = 9 } },
            palette = { 1, "RED" },           -- enums encode from numbers or names
            notAField = "ignored",
        }
        BYTES = pb.encode("kt.Sample", SAMPLE)
    )LUA");
    // The comparison is exact, including order and absent fields: path entry { x = 5 } prints no y
    // line. The zero value RED still prints in palette, since elements of a repeated field are
    // kept even when zero.
    EXPECT_EQ(ProtocDecode(LuaString("BYTES")), kSampleText);

    SetLuaString("FROM_PROTOC", ProtocEncode(kSampleText));
    // Options stay in force between calls, so the chunk ends by putting back the two it changed.
    // int64_as_string has to be on before the first decode, or the "#" comparisons would see
    // numbers. Encoding t again proves that the "#" form is accepted both as a value and as a map
    // key. The float fields hold 1.5 and 0.25, which are exact in binary, so == is reliable.
    Run(R"LUA(
        pb.option "int64_as_string"
        local t = pb.decode(".kt.Sample", FROM_PROTOC)
        assert(t.i32 == -7 and t.u32 == 4000000000 and t.s32 == -3 and t.f32 == 12345 and t.sf64 == -2)
        -- beyond 32 bits: "#" decimal text; within: numbers
        assert(t.i64 == "#9007199254740993" and t.u64 == "#18446744073709551615", t.i64)
        assert(t.s64 == "#-9223372036854775808" and t.f64 == 1)
        assert(t.fl == 1.5 and t.db == 0.25 and t.ok == true)
        assert(t.text == "h\195\169llo" and t.raw == "\0\1\255")
        assert(t.color == "BLUE" and t.palette[1] == "GREEN" and t.palette[2] == "RED")
        assert(t.at.x == 1 and t.at.y == -2 and #t.nums == 3 and t.nums[3] == 300)
        assert(#t.path == 2 and t.path[1].x == 5 and t.path[2].y == 6)
        assert(t.scores.a == 1 and t.byId["#12345678901234567"].x == 9)   -- a 64-bit key beyond 2^53
        -- and our own bytes decode to the same values; the text forms encode again
        local u = pb.decode("kt.Sample", BYTES)
        assert(u.i64 == t.i64 and u.byId["#12345678901234567"].x == 9 and u.raw == t.raw)
        assert(pb.encode("kt.Sample", t) == BYTES)
        -- proto3: absent scalars decode as their zero values (auto_default_values)
        local e = pb.decode("kt.Sample", "")
        assert(e.i32 == 0 and e.text == "" and e.ok == false and e.color == "RED" and e.at == nil)
        assert(next(e.nums) == nil and next(e.scores) == nil)   -- arrays and maps: empty tables
        pb.option "no_default_values"
        assert(pb.decode("kt.Sample", "").i32 == nil)
        pb.option "auto_default_values"
        pb.option "int64_as_number"
    )LUA");
    // protoc and pb agree byte for byte on the canonical encoding
    EXPECT_EQ(LuaString("BYTES"), ProtocEncode(kSampleText).substr(0));
}

// Loads schemas from source text instead of a descriptor set, then reads them back through enum,
// type, fields and types. Bad schemas make loadproto and load return false plus a detail, a
// message or an offset, where bad data in encode and decode raises an error.
TEST_F(LuaPb, LoadprotoCompilesSourceAndReflects) {
    // In this proto2 message an absent level decodes as nil although its default is 3; the default
    // shows up only through pb.fields. pb.enum works both ways: "MEMBER" gives 2 and 1 gives
    // "GUEST". The second argument of loadproto is the file name that error positions use, as in
    // "broken.proto:1:".
    Run(R"LUA(
        local pb = require "pb"
        assert(pb.loadproto([[
            syntax = "proto2";
            package game;
            message Login { required string user = 1; optional int32 level = 2 [default = 3];
                            enum Kind { GUEST = 1; MEMBER = 2; } optional Kind kind = 3; }
        ]], "login.proto"))
        local b = pb.encode("game.Login", { user = "ann", kind = "MEMBER" })
        local t = pb.decode("game.Login", b)
        assert(t.user == "ann" and t.kind == "MEMBER" and t.level == nil)
        assert(pb.enum("game.Login.Kind", "MEMBER") == 2 and pb.enum("game.Login.Kind", 1) == "GUEST")
        assert(pb.enum("game.Login.Kind", "NOPE") == nil)
        local full, name, kind = pb.type("game.Login")
        assert(full == ".game.Login" and name == "Login" and kind == "message")
        assert(pb.type("game.Nope") == nil)
        local seen = {}
        for n, number, ty, default, label in pb.fields("game.Login") do
            seen[#seen + 1] = n .. "=" .. number .. ":" .. ty .. ":" .. tostring(default) .. ":" .. label
        end
        assert(table.concat(seen, ",") == "user=1:string:nil:required,level=2:int32:3:optional,kind=3:.game.Login.Kind:nil:optional", table.concat(seen, ","))
        local types = {}
        for full, name, kind in pb.types() do types[full] = kind end
        assert(types[".game.Login"] == "message" and types[".game.Login.Kind"] == "enum")

        -- a syntax error is reported with its position, and the loaded schema stays
        local ok, err = pb.loadproto("message Broken { int32 x = ; }", "broken.proto")
        assert(ok == false and err:find("broken.proto:1:") , err)
        assert(pb.type("game.Login"))
        local ok2, err2 = pb.loadproto('syntax = "proto3"; message U { Missing m = 1; }', "u.proto")
        assert(ok2 == false and err2:find("Missing"), err2)
        local okLoad, offset = pb.load("not a descriptor set \255")
        assert(okLoad == false and type(offset) == "number")

        pb.clear()
        assert(pb.type("game.Login") == nil)
    )LUA");
    // libprotobuf's warnings reach the log
    LogCapture log;
    // A source without a syntax line still has to load, with libprotobuf treating it as proto2 and
    // only warning. The chunk requires pb again because the one above kept it in a local.
    Run(R"(assert(require("pb").loadproto("message NoSyntax { optional int32 x = 1; }", "nosyntax.proto")))");
    EXPECT_TRUE(log.Contains("libprotobuf: No syntax specified", engine::LogLevel::eWarning));
}

// Covers three things: the exact wording of errors, the lenient conversions with their
// strict_values counterparts, and a table that contains itself. Offsets in the messages count from
// 1.
TEST_F(LuaPb, BadInputRaisesClearErrors) {
    SetLuaString("SET_PATH", m_set);
    // ERR is global so that the later Eval chunks can call it. It returns the error message, and
    // fails itself if the call succeeds, showing the first result.
    Run(R"LUA(
        pb = require "pb"
        assert(pb.loadfile(SET_PATH))
        function ERR(f, ...) local ok, e = pcall(f, ...); assert(not ok, "no error: " .. tostring(e)); return e end
    )LUA");
    // The module's wording first (scripts match it), then the message type.
    struct Case {
        // Lua source of the failing call. In "\8\1\138\1\5\8" the first two bytes set i32 to 1,
        // \138\1 is the tag of at, and 5 announces five bytes from offset 6, where only one is
        // left.
        const char* call;
        // Compared in full. The message type named is the innermost one, so a bad x inside at
        // reports .kt.Point, while the offset still counts from the start of the whole input. For
        // pack, argument #3 is the second value and so belongs to the second field, i64.
        const char* message;
    } cases[] = {
        {R"(pb.decode("kt.Nope", ""))", "bad argument #1 to 'decode' (type 'kt.Nope' does not exists)"},
        {R"(pb.encode("kt.Nope", {}))", "bad argument #1 to 'encode' (type 'kt.Nope' does not exists)"},
        {R"(pb.decode("kt.Sample", "\255\255\255"))", "bad argument #2 to 'decode' (invalid tag at offset 1) in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\8\200"))",
         "bad argument #2 to 'decode' (invalid varint value at offset 2, field 'i32') in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\8\1\138\1\5\8"))",
         "bad argument #2 to 'decode' (unfinished bytes (len 5 at offset 6), field 'at') in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\138\1\2\8\128"))",
         "bad argument #2 to 'decode' (invalid varint value at offset 5, field 'x') in message .kt.Point"},
        {R"(pb.decode("kt.Sample", "\146\1\2\1\128"))",
         "bad argument #2 to 'decode' (invalid varint value at offset 5, field 'nums') in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\146\1\3\1\2"))",
         "bad argument #2 to 'decode' (unfinished bytes (len 3 at offset 4), field 'nums') in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\13\1\2\3\4"))",
         "bad argument #2 to 'decode' (type mismatch for field 'i32' at offset 2, varint expected for type int32, got 32bit) in message "
         ".kt.Sample"},
        {R"(pb.decode("kt.Sample", "\160\1\1"))",
         "bad argument #2 to 'decode' (type mismatch for repeated field 'scores' at offset 3, bytes expected for type message, got "
         "varint) in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\0"))", "bad argument #2 to 'decode' (invalid field number 0 at offset 1) in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", "\250\1\9abc"))",
         "bad argument #2 to 'decode' (invalid bytes value of unknown field 31 at offset 3) in message .kt.Sample"},
        {R"(pb.decode("kt.Sample", true))", "bad argument #2 to 'decode' (string/buffer/slice expected, got boolean)"},
        {R"(pb.encode("kt.Sample", {i32 = "x"}))",
         "bad argument #2 to 'encode' (number/'#number' expected for field 'i32', got string) in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {u64 = "12x"}))", "bad argument #2 to 'encode' (integer format error: '12x' for field 'u64') in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {text = 5}))", "bad argument #2 to 'encode' (string expected for field 'text', got number) in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {color = "PINK"}))",
         "bad argument #2 to 'encode' (can not encode unknown enum 'PINK' at field 'color') in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {color = true}))",
         "bad argument #2 to 'encode' (number/string expected at enum field 'color', got boolean) in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {at = 5}))", "bad argument #2 to 'encode' (table expected at field 'at', got number) in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {at = {x = {}}}))",
         "bad argument #2 to 'encode' (number/'#number' expected for field 'x', got table) in message .kt.Point"},
        {R"(pb.encode("kt.Sample", {nums = {1, "two"}}))",
         "bad argument #2 to 'encode' (number/'#number' expected for field 'nums', got string) in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", {i32 = 1e300}))",
         "bad argument #2 to 'encode' (number has no integer representation for field 'i32') in message .kt.Sample"},
        {R"(pb.encode("kt.Sample", 5))", "bad argument #2 to 'encode' (table expected, got number)"},
        {R"(pb.pack("kt.Sample", 1, "x"))", "bad argument #3 to 'pack' (integer format error: 'x' for field 'i64') in message .kt.Sample"},
        {R"(pb.pack("kt.Point", 1, {}))", "bad argument #3 to 'pack' (number/'#number' expected for field 'y', got table) in message .kt.Point"},
    };
    // strict_values is still off here, so these inputs are refused even by the lenient conversion:
    // 1e300 fails, while 1.5 for the same field is accepted in the table further down.
    for (auto& c : cases) {
        // not a tail call: Lua names the function only for a call that keeps its frame
        EXPECT_EQ(Eval(std::string("ERR(function() local r = ") + c.call + " return r end)"), c.message) << c.call;
    }
    // What a quoted value shows is escaped: no raw control bytes reach a log line.
    EXPECT_EQ(Eval(R"(ERR(function() local r = pb.encode("kt.Sample", {color = "a\0\n\255"}) return r end))"),
              R"(bad argument #2 to 'encode' (can not encode unknown enum 'a\0\n\255' at field 'color') in message .kt.Sample)");

    // Values convert as the module converts them; strict_values refuses what is not exact.
    struct Value {
        const char* table;
        // Integers wrap to the field's width: 2^31 becomes -2^31 in an int32, and -1 becomes
        // 4294967295 in a uint32. A bool follows Lua truth, where only nil and false are false, so
        // 0 and 'no' both encode as true.
        const char* asBytes;  // the same message written as the module writes the converted value
        // Only a part of the message, found by substring search, so the argument prefix and the
        // message type are left out.
        const char* strictError;
    } values[] = {
        {"{i32 = 1.5}", "{i32 = 1}", "number has no integer representation for field 'i32'"},
        {"{i32 = 2^31}", "{i32 = -2^31}", "number out of range for field 'i32'"},
        {"{u32 = -1}", "{u32 = 4294967295}", "negative number for field 'u32'"},
        {"{u64 = '-1'}", "{u64 = '#18446744073709551615'}", "integer format error: '-1' for field 'u64'"},
        {"{u64 = ' 7'}", "{u64 = 7}", "integer format error: ' 7' for field 'u64'"},
        {"{i64 = '9223372036854775808'}", "{i64 = '#-9223372036854775808'}", "integer format error: '9223372036854775808' for field 'i64'"},
        {"{i32 = '---3'}", "{i32 = -3}", "number/'#number' expected for field 'i32', got string"},
        {"{ok = 0}", "{ok = true}", "boolean expected for field 'ok', got number"},
        {"{ok = 'no'}", "{ok = true}", "boolean expected for field 'ok', got string"},
        {"{db = '0.5'}", "{db = 0.5}", "number expected for field 'db', got string"},
    };
    for (auto& v : values) {
        // Compares encoded bytes rather than decoded values, so it shows exactly what the
        // conversion put on the wire.
        std::string same = std::string("pb.encode('kt.Sample', ") + v.table + ") == pb.encode('kt.Sample', " + v.asBytes + ")";
        EXPECT_EQ(Eval("tostring(" + same + ")"), "true") << v.table;
        // Strict mode is on for one call only and is switched off before the checks, because the
        // next row starts with the lenient comparison.
        Run("pb.option 'strict_values'");
        // The tail call is fine here: the function name it may cost the message is not part of
        // strictError.
        std::string err = Eval(std::string("ERR(function() return pb.encode('kt.Sample', ") + v.table + ") end)");
        Run("pb.option 'no_strict_values'");
        EXPECT_NE(err.find(v.strictError), std::string::npos) << v.table << ": " << err;
    }
    // a table that contains itself does not hang or overflow
    EXPECT_NE(Eval("ERR(function() local n = {v = 1} n.next = n return pb.encode('kt.Node', n) end)")
                  .find("too deep"),
              std::string::npos);
}

}  // namespace kestrel::test
