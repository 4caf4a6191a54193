/*
 * Converts text between UTF-8, UTF-16 little-endian and a fixed set of code pages, with UTF-8 as
 * the common form. CodePageToUtf8 is the dispatcher: UTF-8 and UTF-16LE go to decoders that need
 * no iconv, and other ids are looked up in a table and read through iconv. The conversions keep no
 * state between calls, and damaged input costs replacement characters, not a failure.
 */
#include "net/TextCodec.h"

#include <iconv.h>

#include <cerrno>

#include "boot/TextUtil.h"

namespace kestrel::net {

namespace {

// The size of cp picks one to four bytes: 0x20AC is below 0x10000, so it becomes E2 82 AC.
// Surrogates and values above 0x10FFFF are not checked here; callers must filter them.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Writes the low byte first whatever the host's byte order, so 0x20AC gives AC 20. The unit must
// be below 0x10000.
void AppendUnit(std::string& out, uint32_t unit) {
    out.push_back(char(unit & 0xFF));
    out.push_back(char(unit >> 8));
}

// The code pages read through iconv, by their Windows identifiers.
struct CodePage {
    int id;
    const char* iconvName;
};
// 65001 and 1200 are absent because CodePageToUtf8 handles them before it searches this table.
constexpr CodePage kIconvPages[] = {
    {936, "CP936"},     {950, "CP950"},   {932, "CP932"},   {949, "CP949"},         {54936, "GB18030"},
    {1250, "CP1250"},   {1251, "CP1251"}, {1252, "CP1252"}, {1201, "UTF-16BE"},     {28591, "ISO-8859-1"},
};

// Appends to out, so the caller clears it first. False means iconv could not open the conversion,
// and nothing was appended.
bool IconvToUtf8(const char* from, std::span<const uint8_t> bytes, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == iconv_t(-1)) return false;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    size_t inLeft = bytes.size();
    char chunk[1024];
    while (inLeft > 0) {
        char* o = chunk;
        size_t oLeft = sizeof chunk;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(chunk, size_t(o - chunk));
        if (r != size_t(-1)) break;
        // The chunk is full but in and inLeft have already moved on, so the next round continues
        // with the rest.
        if (errno == E2BIG) continue;
        // A byte that starts no valid character (EILSEQ), or a character cut at the end
        // (EINVAL): one replacement character, then go on after that byte.
        AppendUtf8(out, kReplacement);
        ++in;
        --inLeft;
        // Puts the descriptor back in its initial state, so the failed character does not affect
        // the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string TextCodec::Utf8ToUtf16(std::string_view utf8) {
    // Go through the lossy decoder first so that the walk below sees well-formed UTF-8 only.
    std::string clean = DecodeUtf8Lossy(utf8);
    std::string out;
    out.reserve(clean.size() * 2);
    const auto* p = reinterpret_cast<const uint8_t*>(clean.data());
    const auto* end = p + clean.size();
    while (p < end) {
        uint32_t cp;
        if (*p < 0x80) {
            cp = *p++;
        } else if (*p < 0xE0) {
            // The continuation bytes are read without a bounds check; this relies on the decoder's
            // output being well formed.
            cp = (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if (*p < 0xF0) {
            cp = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            p += 3;
        } else {
            cp = (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
                 (p[3] & 0x3F);
            p += 4;
        }
        if (cp >= 0x10000) {
            // For U+1F600 the remainder is 0xF600: its top bits give D83D, its low ten bits DE00,
            // written as 3D D8 00 DE.
            cp -= 0x10000;
            AppendUnit(out, 0xD800 | (cp >> 10));
            AppendUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            AppendUnit(out, cp);
        }
    }
    return out;
}

std::string TextCodec::Utf16ToUtf8(std::span<const uint8_t> utf16) {
    std::string out;
    out.reserve(utf16.size());
    size_t n = utf16.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = utf16[2 * i] | (uint32_t(utf16[2 * i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            uint32_t lo = utf16[2 * i + 2] | (uint32_t(utf16[2 * i + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                // Skips the low half just used. When the second unit is no low surrogate, only the
                // first is replaced: D83D 0041 gives U+FFFD and then "A".
                ++i;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? kReplacement : u);
    }
    if (utf16.size() % 2) AppendUtf8(out, kReplacement);
    return out;
}

bool TextCodec::CodePageToUtf8(int codePage, std::span<const uint8_t> bytes, std::string& out) {
    // Cleared first, so that an unknown code page leaves out empty.
    out.clear();
    if (codePage == 65001) {
        out = DecodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return true;
    }
    if (codePage == 1200) {
        out = Utf16ToUtf8(bytes);
        return true;
    }
    for (const auto& page : kIconvPages)
        if (page.id == codePage) return IconvToUtf8(page.iconvName, bytes, out);
    return false;
}

const char* TextCodec::SupportedCodePages() {
    // Written by hand, so it must be kept in step with the table and the two ids handled in
    // CodePageToUtf8.
    return "936 (GBK), 950 (Big5), 932 (Shift-JIS), 949 (Korean), 54936 (GB18030), 1250, 1251, 1252 "
           "(Windows Latin), 1200 (UTF-16LE), 1201 (UTF-16BE), 28591 (ISO-8859-1), 65001 (UTF-8)";
}

}  // namespace kestrel::net
