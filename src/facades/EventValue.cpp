/*
 * Converts one event value, whatever kind it arrived as, into the integer, real or text a handler
 * asks for. Both integer readers pass their width's limits to ToInteger, so range and format
 * checks sit in one place. The numeric conversions throw ShellError for kinds they cannot read,
 * while ToText has a result for each kind.
 */
#include "facades/EventValue.h"

#include <cmath>
#include <cstdio>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"

namespace kestrel {

int64_t EventValue::ToInteger(int64_t lo, int64_t hi) const {
    int64_t v = 0;
    switch (GetKind()) {
        case eBool: v = AsBool() ? 1 : 0; break;
        case eInt: v = AsInt(); break;
        case eFloat:
        case eDouble: {
            double d = GetKind() == eFloat ? double(AsFloat()) : AsDouble();
            // Rounding comes before the range test: 2.5 gives 2, 3.5 gives 4, and for an int16
            // 32767.4 still fits while 32767.5 becomes 32768 and is refused.
            d = std::nearbyint(d);  // the default rounding mode: halves to even
            if (!std::isfinite(d) || d < double(lo) || d > double(hi))
                throw ShellError("value was either too large or too small for the integer");
            return static_cast<int64_t>(d);
        }
        case eText: {
            // The text only has to fit 32 bits here; the check after the switch applies the
            // caller's limits, so "40000" parses but fails for ToInt16.
            auto p = TryParseInt32(AsText());
            if (!p) throw ShellError("input string was not in a correct format: " + AsText());
            v = *p;
            break;
        }
        default: throw ShellError("the value cannot be converted to an integer");
    }
    if (v < lo || v > hi) throw ShellError("value was either too large or too small for the integer");
    return v;
}

int16_t EventValue::ToInt16() const { return static_cast<int16_t>(ToInteger(INT16_MIN, INT16_MAX)); }
int32_t EventValue::ToInt32() const { return static_cast<int32_t>(ToInteger(INT32_MIN, INT32_MAX)); }

double EventValue::ToDouble() const {
    switch (GetKind()) {
        case eBool: return AsBool() ? 1 : 0;
        case eInt: return double(AsInt());
        case eFloat: return AsFloat();
        case eDouble: return AsDouble();
        case eText: {
            auto p = TryParseReal(AsText());
            if (!p) throw ShellError("input string was not in a correct format: " + AsText());
            return *p;
        }
        default: throw ShellError("the value cannot be converted to a number");
    }
}

std::string EventValue::ToText() const {
    switch (GetKind()) {
        case eNull: return "";
        case eBool: return AsBool() ? "True" : "False";
        case eInt: return std::to_string(AsInt());
        case eFloat:
        case eDouble: {
            double d = GetKind() == eFloat ? double(AsFloat()) : AsDouble();
            char buf[32];
            // Seven digits hide the noise of widening a float: 0.1f prints as 0.1, not
            // 0.100000001490116.
            std::snprintf(buf, sizeof buf, "%.*g", GetKind() == eFloat ? 7 : 15, d);
            return buf;
        }
        case eText: return AsText();
        case eBytes: return AsBytes() ? std::string(AsBytes()->begin(), AsBytes()->end()) : std::string();
        case eObject: return "";
    }
    return "";
}

}  // namespace kestrel
