#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::net {

// Text conversions of the byte buffer. The scripts hold UTF-8 texts; the wire carries UTF-16
// little-endian (no byte-order mark), UTF-8, or the legacy code pages read by ReadStrByCode.
// Malformed input never fails: each malformed sequence becomes U+FFFD, as the servers'
// decoders do.
class TextCodec {
public:
    // UTF-8 -> UTF-16LE bytes (characters above U+FFFF become surrogate pairs).
    static std::string Utf8ToUtf16(std::string_view utf8);
    // UTF-16LE bytes -> UTF-8. An odd trailing byte and unpaired surrogates become U+FFFD.
    static std::string Utf16ToUtf8(std::span<const uint8_t> utf16);
    // Bytes in the Windows code page `codePage` -> UTF-8. False when the code page is not one
    // of SupportedCodePages (out is left empty then).
    static bool CodePageToUtf8(int codePage, std::span<const uint8_t> bytes, std::string& out);
    // "936 (GBK), 950 (Big5), ..." for messages and documentation.
    static const char* SupportedCodePages();
};

}  // namespace kestrel::net
