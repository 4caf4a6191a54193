/*
 * Checks the byte layouts, position rules and error texts of ByteBuffer, the byte-order helpers of
 * Converter, and the Lua binding of the buffer. The layout test takes its cases from one table,
 * has python3 encode all of them in a single run, and matches the printed lines to the cases by
 * index. Writing is compared with Python's bytes, and reading starts from those same bytes rather
 * than from what was written. A buffer made empty can only be written and one made over bytes can
 * only be read, so the tests build a separate buffer for each direction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "boot/ShellError.h"
#include "net/ByteBuffer.h"
#include "scripting/LuaTestSupport.h"

namespace kestrel::net {
namespace {

// Two lower-case digits a byte, high half first: the same text as Python's bytes.hex(), so the two
// can be compared as strings.
std::string Hex(std::span<const uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

// The inverse of Hex: "0100ff" gives 1, 0, 255, and an empty string gives no bytes.
ByteBuffer::Bytes FromHex(const std::string& h) {
    ByteBuffer::Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs a Python program and returns its stdout lines.
std::vector<std::string> Python(const std::string& program) {
    std::string path = testing::TempDir() + "/bytebuffer_ref.py";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(program.c_str(), f);
    // Closing flushes the program to disk; python3 must not start on a half-written file.
    std::fclose(f);
    FILE* p = popen(("python3 " + path).c_str(), "r");
    std::vector<std::string> lines;
    // A line longer than this would come back from fgets in pieces and shift every later index;
    // the hex of the present cases is far shorter.
    char line[1 << 16];
    // If popen fails, the loop is skipped and the caller gets an empty list.
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // An empty line is kept as an entry: the b'' case prints one, and dropping it would
        // misalign the cases after it.
        lines.push_back(s);
    }
    // The exit status is not looked at; a failed program shows itself by the lines it did not
    // print.
    if (p) pclose(p);
    return lines;
}

// Seventeen significant digits tell any two doubles apart, so equal text means an equal value.
// Whole numbers come out bare: 1.0 gives "1".
std::string Num(double d) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

// Every write layout against Python's struct and codecs (an independent encoder), then read back.
struct Case {
    // It is pasted into a Python list in a program that imports only struct, and must yield a
    // bytes object because .hex() is called on it.
    const char* python;  // an expression giving the expected bytes
    // Null skips the write half, for bytes that are only to be read.
    std::function<void(ByteBuffer&)> write;
    // Null skips the read half. It runs on a new buffer over Python's bytes, so a mistake made
    // alike in writing and reading cannot cancel out.
    std::function<std::string(ByteBuffer&)> read;  // reads it back, as text
    // Compared at its full length, so it may hold NUL characters; not used when read is null.
    std::string expect;                            // what read gives
};

// Holds UTF-8 sequences of one, two, three and four bytes, 14 bytes in all. In UTF-16 it is 9
// units, or 18 bytes, as the last character needs a surrogate pair.
const std::string kAbc = "h\xC3\xA9llo \xE4\xB8\xAD\xF0\x9F\x98\x80";  // héllo 中😀

// Integers are little-endian, WriteFloat and WriteDouble are big-endian, and WriteFloat2 is
// little-endian, so swapping one float call for the other changes the format. WriteLong takes a
// double and drops the fraction toward zero: -5.9 is stored as -5.
std::vector<Case> Cases() {
    // WriteString(text) puts a two-byte count of bytes, not characters, before the UTF-16 text:
    // "A" gives 02 00 41 00. With a length it writes no count and cuts or zero-pads to exactly
    // that many bytes: "AB" with 6 gives 41 00 42 00 00 00, and reading those 6 bytes keeps the
    // padding as a NUL. WriteAString does the same with UTF-8, without a count, and returns the
    // bytes written. WriteBytes and WriteBuffer use a four-byte count.
    return {
        {"struct.pack('<B', 0)", [](ByteBuffer& b) { b.WriteByte(0); }, [](ByteBuffer& b) { return std::to_string(b.ReadByte()); }, "0"},
        {"struct.pack('<B', 255)", [](ByteBuffer& b) { b.WriteByte(255); }, [](ByteBuffer& b) { return std::to_string(b.ReadByte()); }, "255"},
        {"struct.pack('<H', 258)", [](ByteBuffer& b) { b.WriteShort(258); }, [](ByteBuffer& b) { return std::to_string(b.ReadShort()); }, "258"},
        {"struct.pack('<H', 65535)", [](ByteBuffer& b) { b.WriteShort(65535); }, [](ByteBuffer& b) { return std::to_string(b.ReadShort()); }, "65535"},
        {"struct.pack('<i', 1)", [](ByteBuffer& b) { b.WriteInt(1); }, [](ByteBuffer& b) { return std::to_string(b.ReadInt()); }, "1"},
        {"struct.pack('<i', -2)", [](ByteBuffer& b) { b.WriteInt(-2); }, [](ByteBuffer& b) { return std::to_string(b.ReadInt()); }, "-2"},
        {"struct.pack('<i', -2)", [](ByteBuffer& b) { b.WriteInt(-2); }, [](ByteBuffer& b) { return std::to_string(b.ReaduInt()); }, "4294967294"},
        {"struct.pack('<q', -5)", [](ByteBuffer& b) { b.WriteLong(-5.9); }, [](ByteBuffer& b) { return Num(b.ReadLong()); }, "-5"},
        {"struct.pack('<q', 2**53)", [](ByteBuffer& b) { b.WriteLong(9007199254740992.0); }, nullptr, ""},
        // Above 2^53: the nearest double.
        {"struct.pack('<q', 2**53 + 1)", nullptr, [](ByteBuffer& b) { return Num(b.ReadLong()); }, "9007199254740992"},
        {"struct.pack('<Q', 2**64 - 1)", nullptr, [](ByteBuffer& b) { return Num(b.ReaduLong()); }, "1.8446744073709552e+19"},
        {"struct.pack('>f', 1.0)", [](ByteBuffer& b) { b.WriteFloat(1.0f); }, [](ByteBuffer& b) { return Num(b.ReadFloat()); }, "1"},
        {"struct.pack('>f', -0.15625)", [](ByteBuffer& b) { b.WriteFloat(-0.15625f); }, [](ByteBuffer& b) { return Num(b.ReadFloat()); }, "-0.15625"},
        {"struct.pack('<f', 1.0)", [](ByteBuffer& b) { b.WriteFloat2(1.0f); }, nullptr, ""},
        {"struct.pack('>d', 1.0)", [](ByteBuffer& b) { b.WriteDouble(1.0); }, [](ByteBuffer& b) { return Num(b.ReadDouble()); }, "1"},
        {"struct.pack('>d', -1e300)", [](ByteBuffer& b) { b.WriteDouble(-1e300); }, [](ByteBuffer& b) { return Num(b.ReadDouble()); }, "-1.0000000000000001e+300"},
        {"struct.pack('<H', 2) + 'A'.encode('utf-16-le')", [](ByteBuffer& b) { b.WriteString("A"); },
         [](ByteBuffer& b) { return b.ReadString(); }, "A"},
        {"(lambda e: struct.pack('<H', len(e)) + e)('h\\u00e9llo \\u4e2d\\U0001F600'.encode('utf-16-le'))",
         [](ByteBuffer& b) { b.WriteString(kAbc); }, [](ByteBuffer& b) { return b.ReadString(); }, kAbc},
        {"struct.pack('<H', 0)", [](ByteBuffer& b) { b.WriteString(""); }, [](ByteBuffer& b) { return b.ReadString(); }, ""},
        {"'AB'.encode('utf-16-le') + bytes(2)", [](ByteBuffer& b) { b.WriteString("AB", 6); },
         [](ByteBuffer& b) { return b.ReadString(6); }, std::string("AB\0", 3)},
        {"'ABCD'.encode('utf-16-le')[:4]", [](ByteBuffer& b) { b.WriteString("ABCD", 4); },
         [](ByteBuffer& b) { return b.ReadString(4); }, "AB"},
        {"'\\u4e2d'.encode('utf-16-le')[:1] + bytes(0)", [](ByteBuffer& b) { b.WriteString("\xE4\xB8\xAD", 1); },
         [](ByteBuffer& b) { return b.ReadString(1); }, "\xEF\xBF\xBD"},  // half a code unit
        {"'abc'.encode('utf-8')", [](ByteBuffer& b) { EXPECT_EQ(b.WriteAString("abc"), 3); },
         [](ByteBuffer& b) { return b.ReadAString(3); }, "abc"},
        {"'h\\u00e9llo \\u4e2d\\U0001F600'.encode('utf-8')", [](ByteBuffer& b) { EXPECT_EQ(b.WriteAString(kAbc), 14); },
         [](ByteBuffer& b) { return b.ReadAString(14); }, kAbc},
        {"b''", [](ByteBuffer& b) { b.WriteAString("abc", 0); }, [](ByteBuffer& b) { return b.ReadAString(0); }, ""},
        {"'ab'.encode('utf-8') + bytes(3)", [](ByteBuffer& b) { b.WriteAString("ab", 5); },
         [](ByteBuffer& b) { return b.ReadAString(2); }, "ab"},
        {"'\\u4e2d\\u6587'.encode('gbk')", nullptr, [](ByteBuffer& b) { return b.ReadStrByCode(4, 936); }, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"'\\u4e2d\\u6587'.encode('big5')", nullptr, [](ByteBuffer& b) { return b.ReadStrByCode(4, 950); }, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"'\\u65e5\\u672c'.encode('cp932')", nullptr, [](ByteBuffer& b) { return b.ReadStrByCode(4, 932); }, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"'caf\\u00e9 \\u20ac'.encode('cp1252')", nullptr, [](ByteBuffer& b) { return b.ReadStrByCode(6, 1252); }, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"'\\u4e2d'.encode('utf-16-le')", nullptr, [](ByteBuffer& b) { return b.ReadStrByCode(2, 1200); }, "\xE4\xB8\xAD"},
        {"'\\u4e2d'.encode('utf-8')", nullptr, [](ByteBuffer& b) { return b.ReadStrByCode(3, 65001); }, "\xE4\xB8\xAD"},
        {"struct.pack('<i', 0)", [](ByteBuffer& b) { b.WriteBytes({}); }, [](ByteBuffer& b) { return Hex(b.ReadBytes()); }, ""},
        {"struct.pack('<i', 3) + bytes([1, 0, 255])", [](ByteBuffer& b) { b.WriteBuffer(FromHex("0100ff")); },
         [](ByteBuffer& b) { return Hex(b.ReadBuffer()); }, "0100ff"},
        {"struct.pack('<BHi', 7, 513, -1) + struct.pack('>d', 0.5) + struct.pack('<f', 2.5)",
         [](ByteBuffer& b) {
             // Fields follow one another without padding: 1 + 2 + 4 + 8 + 4 = 19 bytes. 513 is
             // 0x0201 and so is stored as 01 02.
             b.WriteByte(7);
             b.WriteShort(513);
             b.WriteInt(-1);
             b.WriteDouble(0.5);
             b.WriteFloat2(2.5f);
         },
         [](ByteBuffer& b) {
             std::string s = std::to_string(b.ReadByte());
             s += " " + std::to_string(b.ReadShort());
             s += " " + std::to_string(b.ReadInt());
             // std::to_string prints six decimals, hence "0.500000" in the expected text, where
             // Num would give "0.5".
             s += " " + std::to_string(b.ReadDouble());
             // 2.5f has the bits 0x40200000; the raw bytes 00 00 20 40 show that WriteFloat2 puts
             // the low byte first.
             return s + " " + Hex(b.ReadBytesBy(4));
         },
         "7 513 -1 0.500000 00002040"},
    };
}

TEST(ByteBuffer, LayoutsMatchPythonStructAndCodecs) {
    auto cases = Cases();
    std::string program = "import struct\ncases = [\n";
    // All expressions go into one list, so a single Python process serves the whole table.
    for (auto& c : cases) program += "  " + std::string(c.python) + ",\n";
    program += "]\nfor c in cases: print(c.hex())\n";
    auto expected = Python(program);
    // The list is built before anything is printed, so one faulty expression leaves no lines at
    // all. The test has to stop here, as the loop below indexes expected by case.
    ASSERT_EQ(expected.size(), cases.size()) << "python3 failed";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].python);
        if (cases[i].write) {
            ByteBuffer w;
            cases[i].write(w);
            EXPECT_EQ(Hex(w.ToBytes()), expected[i]);
            EXPECT_EQ(Hex(w.ToBytes()), expected[i]);  // twice: the same content
            // Two hex digits stand for one byte. The position of a write buffer is the count of
            // bytes written, and ToBytes does not move it.
            EXPECT_EQ(w.Pos(), int(expected[i].size() / 2));
        }
        if (cases[i].read) {
            ByteBuffer r(FromHex(expected[i]));
            EXPECT_EQ(r.Pos(), 0);
            EXPECT_EQ(cases[i].read(r), cases[i].expect);
        }
    }
}

// Gives the message of the ShellError that f throws, or a marker text, so that a call that wrongly
// succeeds fails the comparison. Other exception types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ShellError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(ByteBuffer, MisuseIsAnErrorThatNamesTheOperation) {
    ByteBuffer r(FromHex("0102030405"));
    // The bytes 01 02 03 04, low byte first; one byte is left for the failing reads below.
    EXPECT_EQ(r.ReadInt(), 0x04030201);
    EXPECT_EQ(r.Pos(), 4);
    EXPECT_EQ(ErrorOf([&] { r.ReadInt(); }), "ReadInt: end of data at position 4: 1 byte left, 4 needed");
    EXPECT_EQ(r.Pos(), 4);  // nothing consumed
    EXPECT_EQ(ErrorOf([&] { r.ReadDouble(); }), "ReadDouble: end of data at position 4: 1 byte left, 8 needed");
    // Sized reads past the end give what remains.
    EXPECT_EQ(Hex(r.ReadBytesBy(10)), "05");
    EXPECT_EQ(ErrorOf([&] { r.ReadByte(); }), "ReadByte: end of data at position 5: 0 bytes left, 1 needed");
    // At the end of the data a sized read gives an empty text, while a fixed-width read such as
    // ReadByte is an error.
    EXPECT_EQ(r.ReadAString(3), "");
    EXPECT_EQ(ErrorOf([&] { r.WriteInt(1); }), "WriteInt: the buffer is a read buffer (made over bytes)");
    EXPECT_EQ(ErrorOf([&] { r.ToBytes(); }), "ToBytes: the buffer is a read buffer (made over bytes)");
    EXPECT_EQ(ErrorOf([&] { r.ReadBytesBy(-1); }), "ReadBytesBy: negative length -1");
    EXPECT_EQ(ErrorOf([&] { r.ReadString(-2); }), "ReadString: negative length -2");
    // rfind with start 0 tests for a prefix, so the rest of the supported list may change. The
    // code page is checked even for length 0.
    EXPECT_EQ(ErrorOf([&] { r.ReadStrByCode(0, 437); }).rfind("ReadStrByCode: code page 437 is not supported; supported: 936 (GBK)", 0), 0u);

    ByteBuffer neg(FromHex("ffffffff00"));
    EXPECT_EQ(ErrorOf([&] { neg.ReadBytes(); }), "ReadBytes: negative count -1 at position 0");
    // The count had to be read to be refused, yet the position is back at its start.
    EXPECT_EQ(neg.Pos(), 0);
    ByteBuffer shortCount(FromHex("0500414243"));  // announces 5 bytes, 3 remain
    EXPECT_EQ(shortCount.ReadString(), "\xE4\x89\x81\xEF\xBF\xBD");  // 41 42 one unit, then a lone byte
    ByteBuffer lengthZero(FromHex("41"));
    EXPECT_EQ(lengthZero.ReadStrByCode(0, 936), "");
    // A zero length succeeds and leaves the remaining byte unread.
    EXPECT_EQ(lengthZero.Pos(), 0);

    ByteBuffer w;
    EXPECT_EQ(ErrorOf([&] { w.ReadByte(); }), "ReadByte: the buffer is a write buffer (made empty)");
    EXPECT_EQ(ErrorOf([&] { w.WriteString("x", -1); }), "WriteString: negative length -1");
    // A counted text of 65536 UTF-16 bytes would carry the count 0: refused, nothing written.
    EXPECT_NO_THROW(w.WriteString(std::string(32767, 'a')));
    // 32767 letters make 65534 bytes, the largest even size the two-byte count can hold, plus 2
    // for the count itself.
    EXPECT_EQ(w.Pos(), 2 + 65534);
    EXPECT_EQ(ErrorOf([&] { w.WriteString(std::string(32768, 'a')); }),
              "WriteString: the text is 65536 bytes in UTF-16; a counted text holds at most 65535 (use WriteString(text, length))");
    EXPECT_EQ(w.Pos(), 2 + 65534);
    w.Close();
    EXPECT_EQ(ErrorOf([&] { w.WriteByte(1); }), "WriteByte: the buffer is closed");
    // After Close even asking for the position is refused.
    EXPECT_EQ(ErrorOf([&] { w.Pos(); }), "Pos: the buffer is closed");
}

TEST(Converter, SwapsAndHostOrder) {
    EXPECT_EQ(Converter::swapByteOrder(uint16_t(0x0102)), 0x0201);
    EXPECT_EQ(Converter::swapByteOrder(int32_t(0x01020304)), 0x04030201);
    EXPECT_EQ(Converter::swapByteOrder(uint32_t(0xFF000000u)), 0xFFu);
    EXPECT_EQ(Converter::swapByteOrder(int64_t(1)), int64_t(0x0100000000000000));
    // 1.0 is 0x3FF0000000000000, so reversing its bytes leaves F0 3F at the low end. The bits are
    // compared, as the swapped value is no longer a meaningful number.
    EXPECT_EQ(std::bit_cast<uint64_t>(Converter::swapByteOrder(1.0)), 0xF03FULL);
    EXPECT_EQ(Converter::GetBigEndian(uint16_t(0x0102)), 0x0201);  // the build hosts are little-endian
    EXPECT_EQ(Converter::GetLittleEndian(int32_t(7)), 7);
}

// The script side: Kestrel.ByteBuffer.New with and without bytes, overloads by argument count,
// numbers taken to the field's width, errors as script errors.
class ByteBufferLua : public test::LuaFixture {};

// The reads must repeat the order and widths of the writes. ReadString(4) takes only "AB" of the
// six-byte field, so ReadBytesBy(2) has to skip its padding before ReadAString.
TEST_F(ByteBufferLua, ScriptsBuildAndReadBuffers) {
    Run(R"(
        local w = Kestrel.ByteBuffer.New()
        w:WriteInt(1); w:WriteShort(258); w:WriteShort(-1); w:WriteByte(256 + 7)
        w:WriteString("A"); w:WriteString("AB", 6)
        n = w:WriteAString("abc")
        w:WriteBytes("\0\1"); w:WriteFloat(1); w:WriteFloat2(1); w:WriteDouble(1); w:WriteLong(-1)
        bytes = w:ToBytes()
        local r = Kestrel.ByteBuffer.New(bytes)
        vals = { r:ReadInt(), r:ReadShort(), r:ReadShort(), r:ReadByte(), r:ReadString(), r:ReadString(4), #r:ReadBytesBy(2),
                 r:ReadAString(3), #r:ReadBytes(), r:ReadFloat() }
        pos = r:Pos()
        nilbuf = Kestrel.ByteBuffer.New(nil):Pos()
    )");
    EXPECT_EQ(Eval("n"), "3");
    // 4 + 2 + 2 + 1 for the integers, 4 + 6 + 3 for the texts, 4 + 2 for the counted bytes, and 4
    // + 4 + 8 + 8 for the last four numbers.
    EXPECT_EQ(Eval("#bytes"), "52");
    // Numbers are cut to the width of the field: 256 + 7 is stored as 7, and -1 as 255 255, which
    // ReadShort returns as 65535.
    EXPECT_EQ(Eval("table.concat({string.byte(bytes, 1, 12)}, ' ')"), "1 0 0 0 2 1 255 255 7 2 0 65");
    EXPECT_EQ(Eval("table.concat(vals, ',')"), "1,258,65535,7,A,AB,2,abc,2,1");
    // Reading stops after the first float, 20 bytes before the end.
    EXPECT_EQ(Eval("pos"), "32");
    EXPECT_EQ(Eval("nilbuf"), "0");
    // This ErrorOf comes with the fixture and takes Lua source, unlike the function above that
    // takes a callable.
    EXPECT_NE(ErrorOf("Kestrel.ByteBuffer.New('a', 'b')").find("ByteBuffer.New: takes no argument or one byte array, got 2"),
              std::string::npos);
    EXPECT_NE(ErrorOf("Kestrel.ByteBuffer.New('\\1'):ReadShort()").find("ReadShort: end of data at position 0: 1 byte left, 2 needed"),
              std::string::npos);
    EXPECT_NE(ErrorOf("Kestrel.ByteBuffer.New():WriteString(nil)").find("WriteString: the text is nil"), std::string::npos);
    EXPECT_NE(ErrorOf("Kestrel.ByteBuffer.New():WriteBytes(nil)").find("WriteBytes: the byte array is nil"), std::string::npos);
    // The colon call passes the buffer as argument 1, so the value is argument 2.
    EXPECT_NE(ErrorOf("Kestrel.ByteBuffer.New():WriteBytes(true)").find("bad argument #2 to 'WriteBytes'"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::net
