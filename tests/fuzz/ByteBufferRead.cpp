// Payloads from the servers are taken apart by the scripts through ByteBuffer reads: any bytes
// read with any sequence of operations and lengths must give values or script errors, never a
// fault, and the position must stay within the bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "boot/ShellError.h"
#include "engine/Log.h"
#include "net/ByteBuffer.h"

using kestrel::ShellError;
using kestrel::net::ByteBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    // The first byte says how many operation bytes follow; the rest is the buffer.
    size_t nops = std::min<size_t>(data[0], size - 1);
    const uint8_t* ops = data + 1;
    ByteBuffer b(std::vector<uint8_t>(data + 1 + nops, data + size));
    const size_t total = size - 1 - nops;
    static const int kCodePages[] = {936, 950, 932, 1252, 1200, 65001, 54936, 437};
    int last = 0;
    for (size_t i = 0; i < nops; ++i) {
        uint8_t op = ops[i];
        int len = int(op >> 4) * 7 - 8;  // -8 .. 97
        try {
            switch (op & 15) {
                case 0: b.ReadByte(); break;
                case 1: b.ReadShort(); break;
                case 2: b.ReadInt(); break;
                case 3: b.ReaduInt(); break;
                case 4: b.ReadLong(); break;
                case 5: b.ReaduLong(); break;
                case 6: b.ReadFloat(); break;
                case 7: b.ReadDouble(); break;
                case 8: b.ReadString(); break;
                case 9: b.ReadString(len); break;
                case 10: b.ReadAString(len); break;
                case 11: b.ReadStrByCode(len, kCodePages[(op >> 4) & 7]); break;
                case 12: b.ReadBytes(); break;
                case 13: b.ReadBytesBy(len); break;
                case 14: b.ReadBuffer(); break;
                case 15: b.WriteByte(1); break;  // a read buffer refuses writes
            }
        } catch (const ShellError&) {
        }
        int pos = b.Pos();
        if (pos < last || size_t(pos) > total) std::abort();
        last = pos;
    }
    b.Close();
    return 0;
}
