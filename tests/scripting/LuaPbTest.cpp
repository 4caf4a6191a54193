// The pb module against protoc: the same .proto and data, encoded and decoded both ways.
#include "LuaPbSupport.h"

namespace kestrel::test {

namespace {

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

class LuaPb : public LuaPbFixture {
protected:
    void SetUp() override {
        LuaPbFixture::SetUp();
        m_set = Compile("sample", kProto);
    }
    std::string ProtocDecode(const std::string& bytes) { return LuaPbFixture::ProtocDecode("sample", "kt.Sample", bytes); }
    std::string ProtocEncode(const std::string& text) { return LuaPbFixture::ProtocEncode("sample", "kt.Sample", text); }
    std::string m_set;
};

}  // namespace

TEST_F(LuaPb, EncodeMatchesProtocAndProtocBytesDecode) {
    SetLuaString("SET_PATH", m_set);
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
    EXPECT_EQ(ProtocDecode(LuaString("BYTES")), kSampleText);

    SetLuaString("FROM_PROTOC", ProtocEncode(kSampleText));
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
        assert(e.i32 == 0 and e.text == "" and e.ok == false and e.color == "RED" and e.at == nil and e.nums == nil)
        pb.option "no_default_values"
        assert(pb.decode("kt.Sample", "").i32 == nil)
        pb.option "auto_default_values"
        pb.option "int64_as_number"
    )LUA");
    // protoc and pb agree byte for byte on the canonical encoding
    EXPECT_EQ(LuaString("BYTES"), ProtocEncode(kSampleText).substr(0));
}

TEST_F(LuaPb, LoadprotoCompilesSourceAndReflects) {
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
    Run(R"(assert(require("pb").loadproto("message NoSyntax { optional int32 x = 1; }", "nosyntax.proto")))");
    EXPECT_TRUE(log.Contains("libprotobuf: No syntax specified", engine::LogLevel::eWarning));
}

TEST_F(LuaPb, BadInputRaisesClearErrors) {
    SetLuaString("SET_PATH", m_set);
    Run(R"LUA(
        pb = require "pb"
        assert(pb.loadfile(SET_PATH))
        function ERR(f, ...) local ok, e = pcall(f, ...); assert(not ok, "no error: " .. tostring(e)); return e end
    )LUA");
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {R"(pb.decode("kt.Nope", ""))", "pb: type 'kt.Nope' does not exist"},
        {R"(pb.encode("kt.Nope", {}))", "pb: type 'kt.Nope' does not exist"},
        {R"(pb.decode("kt.Sample", "\255\255\255"))", "pb: invalid bytes for kt.Sample: truncated tag at byte offset 0"},
        {R"(pb.decode("kt.Sample", "\8\200"))", "pb: invalid bytes for kt.Sample: field 'i32' (1): truncated varint at byte offset 1"},
        {R"(pb.decode("kt.Sample", "\8\1\138\1\5\8"))", "pb: invalid bytes for kt.Sample: field 'at' (17): length 5 exceeds the 1 bytes left at byte offset 4"},
        {R"(pb.decode("kt.Sample", "\138\1\2\8\128"))", "pb: invalid bytes for kt.Point: field 'x' (1): truncated varint at byte offset 4"},
        {R"(pb.decode("kt.Sample", "\146\1\2\1\128"))", "pb: invalid bytes for kt.Sample: field 'nums' (18): truncated varint at byte offset 4"},
        {R"(pb.decode("kt.Sample", "\146\1\3\1\2"))", "pb: invalid bytes for kt.Sample: field 'nums' (18): packed values longer than the bytes left at byte offset 2"},
        {R"(pb.decode("kt.Sample", "\0"))", "pb: invalid bytes for kt.Sample: field number 0 at byte offset 0"},
        {R"(pb.decode("kt.Sample", "\250\1\9abc"))", "pb: invalid bytes for kt.Sample: malformed unknown field 31 at byte offset 0"},
        {R"(pb.encode("kt.Sample", {u64 = " -1"}))", "pb: field 'kt.Sample.u64': ' -1' is not a 64-bit integer"},
        {R"(pb.encode("kt.Sample", {u64 = "-1"}))", "pb: field 'kt.Sample.u64': '-1' is not a 64-bit integer"},
        {R"(pb.encode("kt.Sample", {u64 = -1}))", "pb: field 'kt.Sample.u64': negative value for an unsigned field"},
        {R"(pb.encode("kt.Sample", {i64 = "9223372036854775808"}))", "pb: field 'kt.Sample.i64': '9223372036854775808' is not a 64-bit integer"},
        {R"(pb.encode("kt.Sample", {i32 = "x"}))", "pb: field 'kt.Sample.i32': number expected, got string"},
        {R"(pb.encode("kt.Sample", {i32 = 1.5}))", "pb: field 'kt.Sample.i32': number has no integer representation"},
        {R"(pb.encode("kt.Sample", {i32 = 2^40}))", "pb: field 'kt.Sample.i32': number out of range"},
        {R"(pb.encode("kt.Sample", {u64 = "12x"}))", "pb: field 'kt.Sample.u64': '12x' is not a 64-bit integer"},
        {R"(pb.encode("kt.Sample", {color = "PINK"}))", "pb: field 'kt.Sample.color': 'PINK' is not a value of kt.Color"},
        {R"(pb.encode("kt.Sample", {at = 5}))", "pb: field 'kt.Sample.at': table expected, got number"},
        {R"(pb.encode("kt.Sample", {nums = {1, "two"}}))", "pb: field 'kt.Sample.nums': number expected, got string"},
        {R"(pb.encode("kt.Sample", 5))", "pb: table expected, got number"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Eval(std::string("ERR(function() return ") + c.call + " end)"), c.message) << c.call;
    }
    // a table that contains itself does not hang or overflow
    EXPECT_NE(Eval("ERR(function() local n = {v = 1} n.next = n return pb.encode('kt.Node', n) end)")
                  .find("too deep"),
              std::string::npos);
}

}  // namespace kestrel::test
