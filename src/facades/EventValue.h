#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kestrel {

// An opaque value a sender puts on the bus that is none of the plain kinds (a script table, a
// texture...). The script binding derives from it to carry its own references.
class EventObject {
public:
    virtual ~EventObject() = default;
};

using EventBytes = std::shared_ptr<std::vector<uint8_t>>;

// One element of an event's value array: null, a boolean, an integer (every integer width the
// shell sends), a 32-bit float, a double, a text, a byte array (shared, not copied) or an opaque
// object. Numbers are read through conversion, whatever kind they arrived as.
class EventValue {
public:
    enum Kind { eNull, eBool, eInt, eFloat, eDouble, eText, eBytes, eObject };

    EventValue() = default;
    EventValue(std::nullptr_t) {}
    EventValue(bool b) : m_v(b) {}
    EventValue(int v) : m_v(int64_t(v)) {}
    EventValue(unsigned v) : m_v(int64_t(v)) {}
    EventValue(long v) : m_v(int64_t(v)) {}
    EventValue(long long v) : m_v(int64_t(v)) {}
    EventValue(unsigned long v) : m_v(int64_t(v)) {}
    EventValue(unsigned long long v) : m_v(int64_t(v)) {}
    EventValue(short v) : m_v(int64_t(v)) {}
    EventValue(unsigned short v) : m_v(int64_t(v)) {}
    EventValue(signed char v) : m_v(int64_t(v)) {}
    EventValue(unsigned char v) : m_v(int64_t(v)) {}
    EventValue(float v) : m_v(v) {}
    EventValue(double v) : m_v(v) {}
    EventValue(std::string s) : m_v(std::move(s)) {}
    EventValue(const char* s) : m_v(std::string(s ? s : "")) {}
    EventValue(EventBytes bytes) : m_v(std::move(bytes)) {}
    EventValue(std::shared_ptr<EventObject> object) : m_v(std::move(object)) {}

    Kind GetKind() const { return static_cast<Kind>(m_v.index()); }
    bool IsNull() const { return GetKind() == eNull; }
    bool IsNumber() const { return GetKind() == eInt || GetKind() == eFloat || GetKind() == eDouble; }

    // Conversions as the handlers read their values. A number converts (reals rounded to the
    // nearest integer, halves to even); a text converts when it parses; a boolean is 1 or 0.
    // Anything else, or a value out of range, raises ShellError.
    int16_t ToInt16() const;
    int32_t ToInt32() const;
    double ToDouble() const;
    // The text form: a text as it stands, a number in decimal, "True"/"False", a byte array's
    // bytes, "" for null and for opaque objects.
    std::string ToText() const;

    bool AsBool() const { return std::get<bool>(m_v); }
    int64_t AsInt() const { return std::get<int64_t>(m_v); }
    float AsFloat() const { return std::get<float>(m_v); }
    double AsDouble() const { return std::get<double>(m_v); }
    const std::string& AsText() const { return std::get<std::string>(m_v); }
    const EventBytes& AsBytes() const { return std::get<EventBytes>(m_v); }
    const std::shared_ptr<EventObject>& AsObject() const { return std::get<std::shared_ptr<EventObject>>(m_v); }

    // Same kind and same value (byte arrays and objects: the same instance).
    bool operator==(const EventValue& other) const { return m_v == other.m_v; }

private:
    int64_t ToInteger(int64_t lo, int64_t hi) const;
    std::variant<std::monostate, bool, int64_t, float, double, std::string, EventBytes, std::shared_ptr<EventObject>> m_v;
};

// The value array of one event. Handlers receive the sender's array itself, so a handler sees
// what an earlier handler changed in it.
using EventArgs = std::vector<EventValue>;

}  // namespace kestrel
