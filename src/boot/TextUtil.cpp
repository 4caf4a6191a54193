/*
 * Converts between raw text or bytes and the values configuration code works with: numbers, JSON
 * values, Base64, UTF-8 and whole files. The functions keep no state between calls and return new
 * strings or values, so a view passed in has to live only for the call. Both number parsers trim
 * first and then check the grammar character by character, so trailing junk fails the whole text
 * instead of being cut off. Bad input mostly shows as an empty optional, but JsonText throws on
 * null and DecodeUtf8Lossy puts in replacement characters.
 */
#include "boot/TextUtil.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include <nettle/base64.h>
#include <nlohmann/json.hpp>

#include "boot/ShellError.h"

namespace kestrel {

namespace {
// Fixed ASCII sets instead of isspace and isdigit, which depend on the locale and are undefined
// for the negative values that bytes above 0x7F have where char is signed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string Trim(std::string_view text) {
    // The part kept is [b, e). The second loop stops at b, so a text of blanks only gives an empty
    // string.
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<int32_t> TryParseInt32(std::string_view text) {
    std::string t = Trim(text);
    size_t i = 0;
    bool bNegative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) bNegative = t[i++] == '-';
    // Empty text, blanks only and a lone sign all end here.
    if (i == t.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return std::nullopt;
        v = v * 10 + (t[i] - '0');
        // The limit is one above the int32 maximum because "-2147483648" needs that magnitude
        // before its sign is applied; without the minus the range test below refuses it. Testing
        // after each digit keeps v under 2.2e10, so a long run of digits cannot overflow the 64
        // bits.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (bNegative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<double> TryParseReal(std::string_view text) {
    std::string t = Trim(text);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." and
    // "-" do not.
    size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i])) ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    // The scan must have used up the text: "0x10" stops at the x and "1.2.3" at the second point.
    if (i != t.size()) return std::nullopt;
    // strtod sets errno but does not clear it. Overflow such as "1e999" gives infinity with ERANGE
    // and is refused; a value too small to represent may also set ERANGE, but its tiny or zero
    // result is kept.
    errno = 0;
    double v = std::strtod(t.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v)) return std::nullopt;
    return v;
}

std::string JsonText(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: throw ShellError("the configuration holds null where a value is read");
        case nlohmann::json::value_t::string: return value.get<std::string>();
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case nlohmann::json::value_t::number_float: {
            double d = value.get<double>();
            // Whole values go through int64_t because dump would write 2.0 as "2.0". The 1e15
            // bound keeps the cast in range; larger values and fractions such as 1.5 are left to
            // dump.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
                return std::to_string(static_cast<int64_t>(d));
            return value.dump();
        }
        default: return value.dump();
    }
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    // The buffer has the largest size the text could need, and nettle sets n to the bytes really
    // written: "QUI=" reserves 3 and yields 2, hence the resize at the end.
    size_t n = out.size();
    if (!base64_decode_update(&ctx, &n, reinterpret_cast<uint8_t*>(out.data()), text.size(), text.data()) ||
        !base64_decode_final(&ctx))
        return std::nullopt;
    // Nettle skips white space (form feeds and vertical tabs too); a Base64 value has none.
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return std::nullopt;
    out.resize(n);
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    // The raw length counts 4 characters for each group of 3 bytes begun, padding included, and
    // the encoder adds no terminator, so the string is exactly full.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return out;
}

std::string DecodeUtf8Lossy(std::string_view bytes) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    // Smallest code point for each sequence length, used as the index. It refuses overlong forms:
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    static constexpr uint32_t MINIMUM[] = {0, 0, 0x80, 0x800, 0x10000};
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte, or
        // 0xF8 and above.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool bOk = len > 0 && i + len <= n;
        for (size_t k = 1; bOk && k < len; ++k) bOk = (s[i + k] & 0xC0) == 0x80;
        if (bOk && len > 1) {
            // The mask leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. E2 82 AC thus gives 0x2, then 0x82, then 0x20AC.
            uint32_t cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
            bOk = cp >= MINIMUM[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (bOk) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += REPLACEMENT;
            // Moves on by a single byte, so good text after a broken sequence survives: E2 82 41
            // becomes two replacement characters and "A".
            ++i;
        }
    }
    return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        out.resize(static_cast<size_t>(size));
        in.read(out.data(), size);
        out.resize(static_cast<size_t>(in.gcount()));
    }
    // A read of exactly size bytes leaves the stream good, so this picks up what lies beyond the
    // reported size, such as a file that grew meanwhile or one that reports 0 but has content.
    if (in.good()) out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return out;
}

std::string CutForLog(std::string_view text, size_t maxBytes) {
    // The limit counts bytes, and the suffix comes on top of it: with maxBytes 4, "abcdef" becomes
    // "abcd... (6 bytes)".
    if (text.size() <= maxBytes) return std::string(text);
    return std::string(text.substr(0, maxBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace kestrel
