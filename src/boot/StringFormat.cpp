/*
 * Formats text with numbered placeholders such as "{0,8:#,##0.00}" and single numbers by a format
 * spec. TryFormat scans the pattern, splits each placeholder into index, width and spec, and lets
 * FormatOne turn the argument into text. FormatOne tries the one-letter formats in Standard first
 * and then the digit patterns in Custom; both rest on Fixed for rounding and Group for thousands
 * commas. Failures travel back as false, and the public entry points then fall back to the
 * unformatted pattern or to General.
 */
#include "boot/StringFormat.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace kestrel {

namespace {

// Fixed notation with the given decimals, "-" only for a non-zero result. Midpoints round away
// from zero, as the layouts' formats expect (2.25 with one decimal is 2.3): the value's decimal
// expansion is taken well past the wanted digits and rounded by hand.
std::string Fixed(double v, int decimals) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
    char buf[512];
    // Prints 40 digits beyond the wanted ones, so the rounding digit comes from the stored binary
    // value and not from an already rounded text. 2.675 is stored slightly below the midpoint and
    // gives 2.67 with two decimals.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals + 40);
    if (r.ec != std::errc()) return std::to_string(v);
    std::string digits(buf, r.ptr);
    const size_t dot = digits.find('.');
    const size_t cut = dot + 1 + size_t(decimals);  // first digit dropped
    const bool bUp = digits[cut] >= '5';
    // With no decimals the point goes as well; otherwise the text ends just before the first
    // dropped digit.
    digits.erase(decimals == 0 ? dot : cut);
    if (bUp) {
        // Carries the round-up leftwards across the point: 9.96 with one decimal is cut to "9.9",
        // both nines turn to 0, and a leading 1 makes "10.0".
        size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '.') continue;
            if (digits[i] == '9') {
                digits[i] = '0';
                if (i == 0) digits.insert(0, "1");
                continue;
            }
            ++digits[i];
            break;
        }
    }
    // The sign is added after rounding, so -0.04 with one decimal becomes "0.0" and not "-0.0".
    if (v < 0 && digits.find_first_not_of("0.") != std::string::npos) digits.insert(0, "-");
    return digits;
}

std::string Group(const std::string& fixed) {
    size_t start = fixed[0] == '-' ? 1 : 0;
    size_t dot = fixed.find('.');
    size_t end = dot == std::string::npos ? fixed.size() : dot;
    std::string intPart = fixed.substr(start, end - start);
    std::string grouped;
    for (size_t i = 0; i < intPart.size(); ++i) {
        // Puts a comma where the number of digits still to come is a multiple of three: "1234567"
        // becomes "1,234,567".
        if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += ',';
        grouped += intPart[i];
    }
    return fixed.substr(0, start) + grouped + fixed.substr(end);
}

std::string General(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Whole numbers below 1e15 are printed without an exponent; other values get the shortest text
    // that reads back as the same double.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return Fixed(v, 0);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Custom numeric pattern: digits placeholders 0 and #, one ".", "," for grouping, "%" for
// percent, anything else literal.
bool Custom(double v, std::string_view spec, std::string& out) {
    int minInt = 0, minDec = 0, maxDec = 0;
    bool bDot = false, bGroup = false, bPercent = false, bAnyDigit = false;
    std::string prefix, suffix;
    for (char c : spec) {
        if (c == '0' || c == '#') {
            bAnyDigit = true;
            if (bDot) {
                ++maxDec;
                // A 0 makes every decimal place up to its own required, so "0.0#" needs one
                // decimal and allows two.
                if (c == '0') minDec = maxDec;
            } else if (c == '0') {
                ++minInt;
            }
        } else if (c == '.') {
            if (bDot) return false;
            bDot = true;
        } else if (c == ',') {
            if (!bDot) bGroup = true;
        } else {
            // The percent sign both scales the value and stays as a literal: 0.5 with "0%" gives
            // "50%".
            if (c == '%') bPercent = true;
            (bAnyDigit ? suffix : prefix) += c;
        }
    }
    if (!bAnyDigit) return false;
    if (bPercent) v *= 100;
    std::string s = Fixed(v, maxDec);
    // Drop optional trailing decimals beyond the required ones.
    if (maxDec > minDec) {
        // With "0.##", 2.50 is cut to "2.5", and 2.00 to "2." and then "2". The keep bound stops
        // the cut from reaching required decimals, so "0.0#" leaves "2.0".
        size_t dot = s.find('.');
        size_t keep = dot + 1 + minDec;
        size_t last = s.find_last_not_of('0');
        if (last < keep) last = keep - 1;
        s.erase(last + 1);
        if (s.back() == '.') s.pop_back();
    }
    // Minimum integer digits ("0.00" turns .5 into 0.50; "#.00" into .50).
    bool bNeg = s[0] == '-';
    std::string body = bNeg ? s.substr(1) : s;
    size_t dot = body.find('.');
    size_t intLen = dot == std::string::npos ? body.size() : dot;
    std::string intPart = body.substr(0, intLen), rest = body.substr(intLen);
    if (intPart == "0" && minInt == 0) intPart.clear();
    while (int(intPart.size()) < minInt) intPart.insert(0, "0");
    body = intPart + rest;
    if (bGroup) body = Group(body);
    // The minus sign follows the literal prefix: -5 with "$0" gives "$-5".
    out = prefix + (bNeg ? "-" : "") + body + suffix;
    return true;
}

bool Standard(double v, std::string_view spec, std::string& out) {
    const char kind = char(std::toupper(static_cast<unsigned char>(spec[0])));
    int digits = -1;
    // The rest of the spec must be a number from 0 to 99 in full; otherwise this returns false and
    // FormatOne tries the spec as a custom pattern.
    if (spec.size() > 1) {
        auto r = std::from_chars(spec.data() + 1, spec.data() + spec.size(), digits);
        if (r.ec != std::errc() || r.ptr != spec.data() + spec.size() || digits < 0 || digits > 99) return false;
    }
    switch (kind) {
        case 'N': out = Group(Fixed(v, digits < 0 ? 2 : digits)); return true;
        case 'F': out = Fixed(v, digits < 0 ? 2 : digits); return true;
        case 'P': out = Group(Fixed(v * 100, digits < 0 ? 2 : digits)) + " %"; return true;
        case 'D': {
            // D accepts whole values only; its digit count is a minimum filled with leading zeros,
            // so -5 with "D3" gives "-005".
            if (v != std::floor(v)) return false;
            std::string s = Fixed(std::fabs(v), 0);
            while (int(s.size()) < digits) s.insert(0, "0");
            out = (v < 0 ? "-" : "") + s;
            return true;
        }
        case 'G': out = General(v); return true;
        default: return false;
    }
}

bool FormatOne(const StringFormat::Arg& arg, std::string_view spec, std::string& out) {
    // A string argument ignores its spec.
    if (auto* s = std::get_if<std::string>(&arg)) {
        out = *s;
        return true;
    }
    const double v = std::holds_alternative<int64_t>(arg) ? double(std::get<int64_t>(arg)) : std::get<double>(arg);
    if (spec.empty()) {
        // Without a spec an integer is printed from its int64_t value, not from the double, so all
        // its digits stay exact.
        out = std::holds_alternative<int64_t>(arg) ? std::to_string(std::get<int64_t>(arg)) : General(v);
        return true;
    }
    // A letter that is no standard format may still be a literal: "x0" fails in Standard, and
    // Custom then turns 5 into "x5".
    if (std::isalpha(static_cast<unsigned char>(spec[0])) && Standard(v, spec, out)) return true;
    return Custom(v, spec, out);
}

}  // namespace

std::string StringFormat::FormatNumber(double value, std::string_view spec) {
    std::string out;
    if (!FormatOne(value, spec, out)) out = General(value);
    return out;
}

bool StringFormat::TryFormat(std::string_view format, std::initializer_list<Arg> args, std::string& out,
                             std::string* error) {
    // The result is built in a local string and moved to out at the end, so out is untouched when
    // formatting fails.
    const std::vector<Arg> argv(args);
    std::string result;
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why) + " in format \"" + std::string(format) + "\"";
        return false;
    };
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                result += '}';
                ++i;
                continue;
            }
            return fail("unmatched \"}\"");
        }
        if (c != '{') {
            result += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '{') {
            result += '{';
            ++i;
            continue;
        }
        const size_t close = format.find('}', i);
        if (close == std::string_view::npos) return fail("unmatched \"{\"");
        std::string_view item = format.substr(i + 1, close - i - 1);
        std::string_view spec;
        // The spec is split off at the first colon before the comma is looked for, so the comma in
        // "{0:#,##0}" is read as grouping and not as alignment.
        if (size_t colon = item.find(':'); colon != std::string_view::npos) {
            spec = item.substr(colon + 1);
            item = item.substr(0, colon);
        }
        // A positive width puts the padding in front of the text, a negative one behind it.
        int width = 0;
        if (size_t comma = item.find(','); comma != std::string_view::npos) {
            std::string_view w = item.substr(comma + 1);
            while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
            auto r = std::from_chars(w.data(), w.data() + w.size(), width);
            if (r.ec != std::errc() || r.ptr != w.data() + w.size() || width > 1000 || width < -1000)
                return fail("bad alignment");
            item = item.substr(0, comma);
        }
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        size_t index = 0;
        auto r = std::from_chars(item.data(), item.data() + item.size(), index);
        // The whole item must be a plain number; since index is unsigned, "-1" is refused here as
        // well.
        if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size()) return fail("bad argument index");
        if (index >= argv.size()) return fail("argument " + std::to_string(index) + " missing");
        std::string text;
        if (!FormatOne(argv[index], spec, text)) return fail("bad number format \"" + std::string(spec) + "\"");
        const size_t pad = size_t(std::abs(width));
        if (text.size() < pad) {
            // Widths count code points, not bytes.
            size_t points = 0;
            for (unsigned char ch : text) points += (ch & 0xC0) != 0x80;
            if (points < pad) text = width > 0 ? std::string(pad - points, ' ') + text : text + std::string(pad - points, ' ');
        }
        result += text;
        // Continues after the closing brace, as the loop's own increment steps over it.
        i = close;
    }
    out = std::move(result);
    return true;
}

std::string StringFormat::Format(std::string_view format, std::initializer_list<Arg> args) {
    std::string out;
    // On any error the caller gets the pattern back unchanged, placeholders included.
    if (!TryFormat(format, args, out)) return std::string(format);
    return out;
}

}  // namespace kestrel
