/*
 * Turns serialized protobuf descriptor sets into the schema that encoding and decoding look types
 * up in. Schema::Load parses the bytes into plain Raw structs first, so malformed input is refused
 * before any type changes. A Loader then declares the types of the whole set, merges fields into
 * copies of their layouts, and Finish rebuilds what is derived from them: sort order, lookup
 * tables, tags, interned keys and defaults. A layout is replaced, not edited in place, and the old
 * one is kept in the retired list, because a running call may still be walking it. Types are keyed
 * by full name with a leading dot.
 */
#include "lua/pb/PbSchema.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lua/pb/PbWire.h"

namespace kestrel::pb {

// The table is indexed by the kind's number, which is the descriptor's own type number (MakeField
// casts it straight to Kind), so the order of the names must not change. Kind 0 and values past
// kSInt64 give an empty string.
const char* KindName(Kind k) {
    static const char* const kNames[] = {"",        "double",  "float",    "int64",    "uint64", "int32", "fixed64",
                                         "fixed32", "bool",    "string",   "group",    "message", "bytes", "uint32",
                                         "enum",    "sfixed32", "sfixed64", "sint32",  "sint64"};
    return k <= kSInt64 ? kNames[k] : "";
}

// Gives the wire type of a single, unpacked value. Packed fields use eBytes instead, which is why
// Finish encodes a second tag for them.
uint8_t NaturalWire(Kind k) {
    switch (k) {
        case kDouble: case kFixed64: case kSFixed64: return eFixed64;
        case kFloat: case kFixed32: case kSFixed32: return eFixed32;
        case kString: case kBytes: case kMessage: return eBytes;
        case kGroup: return eGroupStart;
        default: return eVarint;
    }
}

const Field* Type::FieldByNumber(uint32_t number) const { return layout->FieldByNumber(number); }

// Works only on a layout that Finish has completed, because both ways of searching depend on its
// sorting and its table.
const Field* Layout::FieldByNumber(uint32_t number) const {
    const Layout& l = *this;
    // The dense table holds positions plus one, so 0 marks an unused number. It is empty when the
    // field numbers are too sparse, and the binary search below takes over.
    if (!l.byNumber.empty()) {
        if (number >= l.byNumber.size()) return nullptr;
        int i = l.byNumber[number];
        return i ? &l.fields[size_t(i - 1)] : nullptr;
    }
    // Finds the first field whose number is not below the wanted one; the final test tells a hit
    // from the place where the number would have been.
    size_t lo = 0, hi = l.fields.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (uint32_t(l.fields[mid].number) < number) lo = mid + 1;
        else hi = mid;
    }
    return lo < l.fields.size() && uint32_t(l.fields[lo].number) == number ? &l.fields[lo] : nullptr;
}

// Scans the fields one by one. The pointer it returns points into the current layout, so it
// outlives a reload only because replaced layouts are retired rather than freed.
const Field* Type::FieldByName(std::string_view n) const {
    for (const Field& f : layout->fields)
        if (f.name == n) return &f;
    return nullptr;
}

// Of aliases (allow_alias), the name declared last names the number, as in the module.
const EnumValue* Type::ValueByNumber(int32_t number) const {
    const Layout& l = *layout;
    // An upper-bound search: lo ends just past the last value whose number is not above the wanted
    // one. With Z=0, A=1, B=1, looking up 1 moves lo to 2 and then 3, so the entry before it, B,
    // is the answer.
    size_t lo = 0, hi = l.sortedValues.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (l.values[size_t(l.sortedValues[mid])].number <= number) lo = mid + 1;
        else hi = mid;
    }
    if (lo > 0 && l.values[size_t(l.sortedValues[lo - 1])].number == number) return &l.values[size_t(l.sortedValues[lo - 1])];
    return nullptr;
}

// Compares names in declaration order. Names are unique within a layout, since DeclareEnum updates
// a known name in place instead of adding it again.
const EnumValue* Type::ValueByName(std::string_view n) const {
    for (const EnumValue& v : layout->values)
        if (v.name == n) return &v;
    return nullptr;
}

// ---- reading descriptor sets ----

namespace {

// The starting values are what a descriptor means by leaving an entry out: label 1 is optional,
// oneofIndex -1 is no oneof, and packed -1 is "not stated", which Finish must tell apart from an
// explicit false.
struct RawField {
    std::string name, extendee, typeName, defaultValue;
    int32_t number = 0;
    int label = 1;
    int type = 0;
    int oneofIndex = -1;
    int8_t packed = -1;
    bool bHasDefault = false;
    bool bProto3Optional = false;
};
struct RawEnum {
    std::string name;
    std::vector<std::pair<std::string, int32_t>> values;
};
struct RawMessage {
    std::string name;
    std::vector<RawField> fields, extensions;
    // A vector may hold the very type being defined here, as the standard library allows from
    // C++17 on.
    std::vector<RawMessage> nested;
    std::vector<RawEnum> enums;
    std::vector<std::string> oneofs;
    bool bMapEntry = false;
};
struct RawFile {
    std::string package, syntax;
    std::vector<RawMessage> messages;
    std::vector<RawEnum> enums;
    std::vector<RawField> extensions;
};

// Walks the fields of one serialized message; remembers where reading failed.
class Reader {
public:
    // base is the start of the whole input, while p and end bound the message being read. Nested
    // readers share one base, so their error positions count from the same byte.
    Reader(const uint8_t* base, const uint8_t* p, const uint8_t* end) : m_base(base), m_p(p), m_end(end) {}
    // Next field: its number and wire type; a length-delimited value is returned in [vp, ve).
    bool Next(uint32_t& number, uint32_t& wire, uint64_t& value, const uint8_t*& vp, const uint8_t*& ve) {
        // A failed reader stays failed, so a loop over Next ends in the same way for the end of
        // the data and for an error; callers must ask Failed() afterwards.
        if (m_p >= m_end || m_bFailed) return false;
        uint64_t tag;
        // Keeps the start of the tag, since reading it moves m_p and an error has to name the
        // first byte.
        const uint8_t* at = m_p;
        // Field numbers run from 1 to 2^29 - 1 in protobuf, so a tag outside that range is treated
        // as broken data.
        if (!GetVarint(m_p, m_end, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff) return Fail(at);
        number = uint32_t(tag >> 3);
        wire = uint32_t(tag & 7);
        vp = m_p;
        switch (wire) {
            case eVarint:
                if (!GetVarint(m_p, m_end, value)) return Fail(vp);
                break;
            case eBytes:
                // The length is compared with the bytes that remain, not added to the pointer
                // first, so a huge length cannot run past the end or wrap around.
                if (!GetVarint(m_p, m_end, value) || value > uint64_t(m_end - m_p)) return Fail(vp);
                vp = m_p;
                m_p += value;
                ve = m_p;
                break;
            default:
                // Values of the other wire types are stepped over and leave value and ve
                // untouched, so callers must check the wire type before using either.
                if (!SkipValue(m_p, m_end, wire, number)) return Fail(vp);
        }
        return true;
    }
    bool Failed() const { return m_bFailed; }
    // Where reading failed: 1-based, the first byte of the value (or tag) that could not be read.
    size_t Offset() const { return m_bFailed ? m_failAt : size_t(m_p - m_base); }
    const uint8_t* Base() const { return m_base; }

private:
    // Positions are counted from 1: a failure at base + 5 is reported as 6.
    bool Fail(const uint8_t* at) {
        m_bFailed = true;
        m_failAt = size_t(at - m_base) + 1;
        return false;
    }
    const uint8_t* m_base;
    const uint8_t* m_p;
    const uint8_t* m_end;
    bool m_bFailed = false;
    size_t m_failAt = 0;
};

// Each method reads one byte range into one Raw struct and returns false at the first problem,
// which its callers pass straight up. Entries with an unknown number or an unexpected wire type
// are skipped.
struct SetParser {
    const uint8_t* base;
    size_t failAt = 0;
    std::string error;

    bool Fail(Reader& r, const char* what) {
        if (error.empty()) {
            failAt = r.Offset();
            error = what;
        }
        return false;
    }
    static std::string Str(const uint8_t* p, const uint8_t* e) { return std::string(reinterpret_cast<const char*>(p), size_t(e - p)); }

// Declares the loop variables in the enclosing scope, so it can be used once per scope; the loops
// nested inside it need names of their own, such as on and ow.
#define PB_FIELDS(r) \
    uint32_t n, w;   \
    uint64_t v = 0;  \
    const uint8_t *vp = nullptr, *ve = nullptr;  \
    while (r.Next(n, w, v, vp, ve))

    bool Field(const uint8_t* p, const uint8_t* e, RawField& f) {
        Reader r(base, p, e);
        PB_FIELDS(r) {
            bool bytes = w == eBytes;
            switch (n) {
                case 1: if (bytes) f.name = Str(vp, ve); break;
                case 2: if (bytes) f.extendee = Str(vp, ve); break;
                // Only the low 32 bits are kept; the range check after the loop then rejects zero
                // and negative results.
                case 3: if (w == eVarint) f.number = int32_t(v); break;
                case 4: if (w == eVarint) f.label = int(v); break;
                case 5: if (w == eVarint) f.type = int(v); break;
                case 6: if (bytes) f.typeName = Str(vp, ve); break;
                case 7: if (bytes) { f.defaultValue = Str(vp, ve); f.bHasDefault = true; } break;
                case 8:
                    if (bytes) {  // FieldOptions: packed = 2
                        Reader o(base, vp, ve);
                        uint32_t on, ow;
                        uint64_t ov = 0;
                        const uint8_t *op = nullptr, *oe = nullptr;
                        while (o.Next(on, ow, ov, op, oe))
                            if (on == 2 && ow == eVarint) f.packed = ov ? 1 : 0;
                        // Takes over the inner reader's state so that the reported position is
                        // inside the options, where reading stopped.
                        if (o.Failed()) { r = o; return Fail(r, "malformed field options"); }
                    }
                    break;
                case 9: if (w == eVarint) f.oneofIndex = int(v); break;
                case 17: if (w == eVarint) f.bProto3Optional = v != 0; break;
                default: break;
            }
        }
        // The checks wait until the loop is done because the entries of a descriptor may come in
        // any order and a later one replaces an earlier one.
        if (r.Failed()) return Fail(r, "malformed field descriptor");
        if (f.name.empty()) return Fail(r, "field without a name");
        if (f.number <= 0 || f.number > 0x1fffffff) return Fail(r, "field number out of range");
        // a field with neither type nor type name loads (as the module does): it has no values
        if (f.type < 0 || f.type > kSInt64) return Fail(r, "field without a valid type");
        if (f.label < 1 || f.label > 3) return Fail(r, "field with an invalid label");
        return true;
    }

    bool Enum(const uint8_t* p, const uint8_t* e, RawEnum& en) {
        Reader r(base, p, e);
        PB_FIELDS(r) {
            if (n == 1 && w == eBytes) en.name = Str(vp, ve);
            else if (n == 2 && w == eBytes) {
                Reader vr(base, vp, ve);
                // The pair starts with number 0, so an enum value whose number is left out counts
                // as zero.
                std::pair<std::string, int32_t> value;
                uint32_t vn, vw;
                uint64_t vv = 0;
                const uint8_t *vvp = nullptr, *vve = nullptr;
                while (vr.Next(vn, vw, vv, vvp, vve)) {
                    // Protobuf writes a negative enum number as a varint sign-extended to 64 bits;
                    // keeping the low 32 bits brings it back, so sixty-four one bits become -1.
                    if (vn == 1 && vw == eBytes) value.first = Str(vvp, vve);
                    else if (vn == 2 && vw == eVarint) value.second = int32_t(vv);
                }
                if (vr.Failed()) return Fail(vr, "malformed enum value");
                if (value.first.empty()) return Fail(vr, "enum value without a name");
                en.values.push_back(std::move(value));
            }
        }
        if (r.Failed()) return Fail(r, "malformed enum descriptor");
        if (en.name.empty()) return Fail(r, "enum without a name");
        return true;
    }

    bool Message(const uint8_t* p, const uint8_t* e, RawMessage& m, int depth) {
        Reader r(base, p, e);
        // Bounds the recursion, which the input controls. File starts at depth 0, so levels 0 to
        // 64 are accepted and the next one is refused.
        if (depth > 64) return Fail(r, "message types nested too deep");
        PB_FIELDS(r) {
            // The entries read below are all length-delimited, so one test here covers the switch.
            if (w != eBytes) continue;
            switch (n) {
                case 1: m.name = Str(vp, ve); break;
                case 2: m.fields.emplace_back(); if (!Field(vp, ve, m.fields.back())) return false; break;
                case 3: m.nested.emplace_back(); if (!Message(vp, ve, m.nested.back(), depth + 1)) return false; break;
                case 4: m.enums.emplace_back(); if (!Enum(vp, ve, m.enums.back())) return false; break;
                case 6: m.extensions.emplace_back(); if (!Field(vp, ve, m.extensions.back())) return false; break;
                case 7: {  // MessageOptions: map_entry = 7
                    Reader o(base, vp, ve);
                    uint32_t on, ow;
                    uint64_t ov = 0;
                    const uint8_t *op = nullptr, *oe = nullptr;
                    while (o.Next(on, ow, ov, op, oe))
                        if (on == 7 && ow == eVarint) m.bMapEntry = ov != 0;
                    if (o.Failed()) return Fail(o, "malformed message options");
                    break;
                }
                case 8: {  // OneofDescriptorProto: name = 1
                    Reader o(base, vp, ve);
                    std::string name;
                    uint32_t on, ow;
                    uint64_t ov = 0;
                    const uint8_t *op = nullptr, *oe = nullptr;
                    while (o.Next(on, ow, ov, op, oe))
                        if (on == 1 && ow == eBytes) name = Str(op, oe);
                    if (o.Failed()) return Fail(o, "malformed oneof");
                    m.oneofs.push_back(std::move(name));
                    break;
                }
                default: break;
            }
        }
        if (r.Failed()) return Fail(r, "malformed message descriptor");
        if (m.name.empty()) return Fail(r, "message without a name");
        // Can be checked only after the loop, since a field may come before the oneof it names.
        // Negative indexes pass and mean "no oneof"; Define relies on the upper bound when it
        // indexes its map.
        for (const RawField& f : m.fields)
            if (f.oneofIndex >= int(m.oneofs.size())) return Fail(r, "field names a oneof that does not exist");
        return true;
    }

    // Imports are not read: names are looked up in the whole schema instead, so files may be
    // loaded in any order.
    bool File(const uint8_t* p, const uint8_t* e, RawFile& f) {
        Reader r(base, p, e);
        PB_FIELDS(r) {
            if (w != eBytes) continue;
            switch (n) {
                case 2: f.package = Str(vp, ve); break;
                case 4: f.messages.emplace_back(); if (!Message(vp, ve, f.messages.back(), 0)) return false; break;
                case 5: f.enums.emplace_back(); if (!Enum(vp, ve, f.enums.back())) return false; break;
                case 7: f.extensions.emplace_back(); if (!Field(vp, ve, f.extensions.back())) return false; break;
                case 12: f.syntax = Str(vp, ve); break;
                default: break;
            }
        }
        if (r.Failed()) return Fail(r, "malformed file descriptor");
        return true;
    }

    // Empty input holds no files and counts as success. Entries other than number 1 are ignored,
    // whatever their wire type.
    bool Set(const uint8_t* p, size_t size, std::vector<RawFile>& files) {
        Reader r(base, p, p + size);
        PB_FIELDS(r) {
            if (n != 1) continue;
            if (w != eBytes) return Fail(r, "not a descriptor set");
            files.emplace_back();
            if (!File(vp, ve, files.back())) return false;
        }
        if (r.Failed()) return Fail(r, "not a descriptor set");
        return true;
    }
#undef PB_FIELDS
};

// Bytes defaults are written C-escaped in descriptors.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char n = s[++i];
        switch (n) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            // Takes at most two hexadecimal digits: "\x41" gives 4 * 16 + 1 = 65, the letter A.
            // Setting bit 0x20 turns A-F into a-f, so one subtraction serves both cases.
            case 'x': {
                int v = 0, k = 0;
                // The cast matters: isxdigit is undefined for negative values, which a plain char
                // can have for bytes above 127.
                while (k < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                    char h = s[++i];
                    v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++k;
                }
                out += char(v);
                break;
            }
            default:
                // Octal escapes take up to three digits: "\101" gives 1 * 64 + 0 * 8 + 1 = 65.
                // Stopping at three keeps a digit that follows the escape as ordinary text.
                if (n >= '0' && n <= '7') {
                    int v = n - '0', k = 1;
                    while (k < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
                        v = v * 8 + (s[++i] - '0');
                        ++k;
                    }
                    out += char(v);
                } else {
                    // Other characters stand for themselves, which covers escaped quotes and
                    // backslashes.
                    out += n;
                }
        }
    }
    return out;
}

void EncodeTag(uint32_t number, uint32_t wire, uint8_t* out, uint8_t& len) {
    // Ten bytes hold the longest 64-bit varint. Tags are much shorter: number 16 with wire type 2
    // is 130, stored as the two bytes 0x82 0x01, and the largest field number needs five.
    char buf[10];
    char* e = PutVarint(buf, (uint64_t(number) << 3) | wire);
    len = uint8_t(e - buf);
    std::memcpy(out, buf, len);
}

}  // namespace

// Applies parsed files to a schema: types are declared first, so fields of one set may name
// types defined later in it; names that stay unknown become placeholders a later load fills.
struct Loader {
    Schema& s;
    std::vector<Type*> touched;

    // An empty scope still yields the leading dot: "" and "M" give ".M", ".pkg" and "M" give
    // ".pkg.M". Schema::Find depends on keys of this form.
    static std::string Join(const std::string& scope, const std::string& name) { return scope + "." + name; }

    void Declare(const std::string& scope, const RawMessage& m, bool proto3) {
        // Reuses an existing entry, placeholder or not, so Field::type pointers held by other
        // types reach the new definition without being updated.
        Type* t = s.FindOrAdd(Join(scope, m.name));
        t->bDefined = true;
        t->bCleared = false;
        t->bEnum = false;
        t->bMapEntry = m.bMapEntry;
        t->bProto3 = proto3;
        // The full name just built is the scope of the nested types, so Inner in .pkg.Outer
        // becomes .pkg.Outer.Inner.
        for (const RawEnum& e : m.enums) DeclareEnum(t->name, e, proto3);
        for (const RawMessage& n : m.nested) Declare(t->name, n, proto3);
    }
    void DeclareEnum(const std::string& scope, const RawEnum& e, bool proto3) {
        Type* t = s.FindOrAdd(Join(scope, e.name));
        t->bDefined = true;
        t->bCleared = false;
        t->bEnum = true;
        t->bProto3 = proto3;
        // Starts from a copy of the present layout, so loading an enum again adds to it: a known
        // name gets the new number, a new name is appended, and names missing from the new set
        // stay.
        auto layout = std::make_unique<Layout>(*t->layout);
        for (const auto& value : e.values) {
            const std::string& name = value.first;
            auto it = std::find_if(layout->values.begin(), layout->values.end(), [&](const EnumValue& v) { return v.name == name; });
            if (it != layout->values.end()) it->number = value.second;
            else layout->values.push_back(EnumValue{name, value.second, 0, nullptr});
        }
        Swap(*t, std::move(layout));
    }

    // Protobuf's scope rules: innermost scope first; a name that is nowhere defined yet is
    // taken as relative to the file's package.
    std::string Resolve(const std::string& scope, const std::string& pkgScope, const std::string& name) {
        if (name.empty() || name[0] == '.') return name;
        std::string sc = scope;
        // Drops one scope part per turn. For T used in .a.b.M it tries .a.b.M.T, .a.b.T, .a.T and
        // .T; if none is defined, the result is .a.b.T for package a.b.
        while (true) {
            std::string candidate = Join(sc, name);
            // Placeholders do not end the search, or a name guessed by an earlier load could hide
            // the real type in an outer scope.
            if (Type* t = s.Find(candidate); t && t->bDefined) return candidate;
            if (sc.empty()) break;
            size_t dot = sc.rfind('.');
            sc = dot == std::string::npos ? std::string() : sc.substr(0, dot);
        }
        return Join(pkgScope, name);
    }

    Field MakeField(const RawField& rf, const std::string& scope, const std::string& pkgScope, bool proto3) {
        Field f;
        f.name = rf.name;
        f.number = rf.number;
        f.label = uint8_t(rf.label);
        f.kind = Kind(rf.type);
        f.packedOption = rf.packed;
        f.bProto3Optional = rf.bProto3Optional;
        f.bHasDefault = rf.bHasDefault && rf.defaultValue != "nil";  // protoc.lua writes "nil" beside inline options
        f.defaultText = f.bHasDefault ? rf.defaultValue : std::string();
        f.bImplicit = proto3;  // refined in Finish
        // The type name counts only for kinds that refer to another type. With type 0 the kind is
        // not known yet, so bKindFromType leaves it to Finish, which can see whether the target is
        // an enum.
        if (!rf.typeName.empty() && (rf.type == 0 || rf.type == kMessage || rf.type == kEnum || rf.type == kGroup)) {
            f.typeName = Resolve(scope, pkgScope, rf.typeName);
            f.type = s.FindOrAdd(f.typeName);
            f.bKindFromType = rf.type == 0;
        }
        return f;
    }

    // The newest field wins on either its name or its number, so one merge can remove two fields:
    // adding a=2 to a=1, b=2 leaves just a=2. Number lookups depend on numbers staying unique.
    static void Merge(Layout& l, Field f) {
        l.fields.erase(std::remove_if(l.fields.begin(), l.fields.end(),
                                      [&](const Field& o) { return o.name == f.name || o.number == f.number; }),
                       l.fields.end());
        l.fields.push_back(std::move(f));
    }

    void Define(const std::string& scope, const std::string& pkgScope, const RawMessage& m, bool proto3) {
        // The lookup succeeds because Load runs Declare over the whole set first, and Declare
        // marks the type as defined.
        Type* t = s.Find(Join(scope, m.name));
        auto layout = std::make_unique<Layout>(*t->layout);
        // Maps the file's oneof indexes to those of the merged layout, which may hold oneofs from
        // earlier loads. With a, b already there and the file listing b, c, the map is 1, 2.
        std::vector<int> oneofMap;
        for (size_t i = 0; i < m.oneofs.size(); ++i) {
            auto it = std::find_if(layout->oneofs.begin(), layout->oneofs.end(), [&](const Oneof& o) { return o.name == m.oneofs[i]; });
            if (it == layout->oneofs.end()) {
                layout->oneofs.push_back(Oneof{m.oneofs[i], 0, false});
                // Adding an element may move the vector's storage, so the iterator is taken again.
                it = layout->oneofs.end() - 1;
            }
            oneofMap.push_back(int(it - layout->oneofs.begin()));
        }
        for (const RawField& rf : m.fields) {
            Field f = MakeField(rf, t->name, pkgScope, proto3);
            if (rf.oneofIndex >= 0) {
                f.oneof = oneofMap[size_t(rf.oneofIndex)];
                // In proto3 an optional field is wrapped in a oneof of its own, which the script's
                // author never wrote; the flag marks it as such.
                if (rf.bProto3Optional) layout->oneofs[size_t(f.oneof)].bSynthetic = true;
            }
            Merge(*layout, std::move(f));
        }
        // Must come before the extensions below: Extend copies the type's installed layout, so an
        // extension of this same message would otherwise be lost when this copy went in.
        Swap(*t, std::move(layout));
        for (const RawMessage& n : m.nested) Define(t->name, pkgScope, n, proto3);
        for (const RawField& ext : m.extensions) Extend(t->name, pkgScope, ext, proto3);
    }

    // The extended type may still be unknown. Its placeholder then carries the extension, and
    // Define keeps it because it starts from a copy of that layout.
    void Extend(const std::string& scope, const std::string& pkgScope, const RawField& rf, bool proto3) {
        Type* target = s.FindOrAdd(Resolve(scope, pkgScope, rf.extendee));
        auto layout = std::make_unique<Layout>(*target->layout);
        Field f = MakeField(rf, scope, pkgScope, proto3);
        f.bImplicit = false;  // extensions always have presence
        Merge(*layout, std::move(f));
        Swap(*target, std::move(layout));
    }

    // Retire moves the old layout out and leaves the type without one, so the new layout has to be
    // installed right after it.
    void Swap(Type& t, std::unique_ptr<Layout> next) {
        s.Retire(t);
        t.layout = std::move(next);
    }
};

// Keeps replaced layouts alive, since Field and EnumValue pointers handed out earlier point into
// them. They are freed in ClearAll when no call is running.
void Schema::Retire(Type& t) {
    if (t.layout) m_retired.push_back(std::move(t.layout));
}

// Accepts names with or without the leading dot, so "pkg.M" and ".pkg.M" find the same type.
// Placeholders and cleared types are reported as not found.
Type* Schema::Find(std::string_view name) const {
    if (name.empty()) return nullptr;
    auto find = [&](const std::string& key) -> Type* {
        auto it = m_types.find(key);
        return it != m_types.end() && it->second->bDefined ? it->second.get() : nullptr;
    };
    if (name[0] == '.') return find(std::string(name));
    std::string key;
    key.reserve(name.size() + 1);
    key += '.';
    key += name;
    return find(key);
}

// Expects the full name with its leading dot. The map owns each Type through a pointer, so its
// address stays the same while the map grows; m_order and Field::type rely on that.
Type* Schema::FindOrAdd(const std::string& fullName) {
    auto& slot = m_types[fullName];
    if (!slot) {
        slot = std::make_unique<Type>();
        slot->name = fullName;
        size_t dot = fullName.rfind('.');
        slot->basename = dot == std::string::npos ? fullName : fullName.substr(dot + 1);
        m_order.push_back(slot.get());
    }
    return slot.get();
}

// Empties a type but keeps its Type object, because fields of other types may point to it; a later
// load can define it again. Registry references are handed to the caller through refs, as nothing
// here releases them.
bool Schema::Clear(std::string_view name, std::vector<int>& refs) {
    Type* t = Find(name);
    if (!t) return false;
    for (int* r : {&t->defaultsRef, &t->metaRef, &t->hookRef, &t->encodeHookRef}) {
        if (*r >= 0) refs.push_back(*r);
        *r = -2;
    }
    t->bUserDefaults = false;
    t->bDefined = false;
    t->bCleared = true;
    Retire(*t);
    t->layout = std::make_unique<Layout>();
    ++m_generation;
    return true;
}

// Removes a field of a message or a value of an enum by name. When nothing matches, the copy is
// dropped and the type stays as it was.
bool Schema::ClearField(std::string_view type, std::string_view field) {
    Type* t = Find(type);
    if (!t) return false;
    auto l = std::make_unique<Layout>(*t->layout);
    size_t before = l->fields.size() + l->values.size();
    std::erase_if(l->fields, [&](const Field& f) { return f.name == field; });
    std::erase_if(l->values, [&](const EnumValue& v) { return v.name == field; });
    if (l->fields.size() + l->values.size() == before) return false;
    Retire(*t);
    t->layout = std::move(l);
    // Removing an entry shifts the positions stored in the lookup tables, so they must be rebuilt
    // before the type is used again.
    Finish(*t);
    ++m_generation;
    return true;
}

void Schema::ClearAll(bool running, std::vector<int>& refs) {
    // Clear sets the references it hands over back to -2, so the CollectRefs call below does not
    // list them a second time.
    for (Type* t : m_order)
        if (t->bDefined) Clear(t->name, refs);
    CollectRefs(refs);  // placeholders may hold hooks or defaults set before
    ++m_generation;
    // Running calls hold Type pointers and walk layouts, so while there are any the emptied types
    // and the retired layouts stay in memory.
    if (running) return;
    // m_order holds plain pointers into m_types, so both have to be emptied together.
    m_order.clear();
    m_types.clear();
    m_retired.clear();
}

void Schema::CollectRefs(std::vector<int>& refs) const {
    for (const Type* t : m_order)
        for (int r : {t->defaultsRef, t->metaRef, t->hookRef, t->encodeHookRef})
            if (r >= 0) refs.push_back(r);
}

namespace {

// The three words are the way descriptors spell these values. Other text must be a number to its
// last character: "1.5" is taken, "1.5x" and empty text are refused.
bool ParseDouble(const std::string& s, double& out) {
    if (s == "inf") out = HUGE_VAL;
    else if (s == "-inf") out = -HUGE_VAL;
    else if (s == "nan") out = NAN;
    else {
        char* end = nullptr;
        errno = 0;
        out = std::strtod(s.c_str(), &end);
        return !s.empty() && end && *end == 0;
    }
    return true;
}

}  // namespace

// Rebuilds the derived data of a type from its declared fields or values, on a copy. It can be run
// again at will and is needed after each change to them.
void Schema::Finish(Type& t) {
    auto l = std::make_unique<Layout>(*t.layout);
    if (t.bEnum) {
        l->sortedValues.clear();
        for (size_t i = 0; i < l->values.size(); ++i) {
            EnumValue& v = l->values[i];
            v.key = m_keys.Intern(v.name, &v.keyAddr);
            l->sortedValues.push_back(int(i));
        }
        // The sort must be stable: aliases with one number keep their declaration order, and
        // ValueByNumber picks the last of them.
        std::stable_sort(l->sortedValues.begin(), l->sortedValues.end(),
                         [&](int a, int b) { return l->values[size_t(a)].number < l->values[size_t(b)].number; });
    } else {
        // Sorting comes first because defaultFields and byNumber store positions in this vector,
        // and FieldByNumber's binary search needs the order.
        std::sort(l->fields.begin(), l->fields.end(), [](const Field& a, const Field& b) { return a.number < b.number; });
        for (Oneof& o : l->oneofs) o.key = m_keys.Intern(o.name, nullptr);
        l->defaultFields.clear();
        int32_t maxNumber = 0;
        for (size_t i = 0; i < l->fields.size(); ++i) {
            Field& f = l->fields[i];
            // A type that is not defined yet counts as a message for now; since Load finishes the
            // types again, the kind is corrected once an enum of that name arrives.
            if (f.bKindFromType) f.kind = f.type && f.type->bDefined && f.type->bEnum ? kEnum : kMessage;
            f.bMap = f.label == 3 && f.kind == kMessage && f.type && f.type->bMapEntry;
            // An explicit option decides either way. Only when it is absent (-1) does the syntax
            // matter: proto3 packs repeated scalars by default, proto2 does not.
            f.bPacked = f.label == 3 && IsPackable(f.kind) && (f.packedOption == 1 || (f.packedOption == -1 && t.bProto3));
            // a proto3 field with an explicit default (only hand-made descriptor sets have one)
            // keeps presence, so what decodes in place of an absent value stays a round trip
            bool presence = f.bProto3Optional || f.oneof >= 0 || f.kind == kMessage || f.kind == kGroup || f.label != 1 ||
                            f.bHasDefault;
            // The flag is only ever cleared here, so the false that Extend gives an extension
            // survives.
            if (!t.bProto3) f.bImplicit = false;
            else if (presence) f.bImplicit = false;
            // Needs the final kind from above. For an int32 field numbered 4 the tag is 4 * 8 + 0
            // = 32 and the packed tag 4 * 8 + 2 = 34.
            EncodeTag(uint32_t(f.number), NaturalWire(f.kind), f.tag, f.tagLen);
            EncodeTag(uint32_t(f.number), eBytes, f.packedTag, f.packedTagLen);
            f.key = m_keys.Intern(f.name, &f.keyAddr);
            maxNumber = std::max(maxNumber, f.number);

            // the value decode fills in when the field is absent, and pb.defaults shows
            bool fill = false;
            // Required and repeated fields, oneof members, proto3 optionals and submessages are
            // left out, so decoding can show them as absent.
            if (f.label == 1 && f.oneof < 0 && !f.bProto3Optional && f.kind != kMessage && f.kind != kGroup) {
                const std::string& d = f.defaultText;
                bool explicitDefault = f.bHasDefault;
                switch (f.kind) {
                    case kBool:
                        f.defaultBool = explicitDefault && d == "true";
                        // In proto2 a default that is neither "true" nor "false" is not filled in,
                        // while proto3 fills in false.
                        fill = t.bProto3 || (explicitDefault && (d == "true" || d == "false"));
                        break;
                    case kString:
                    case kBytes: {
                        // Only bytes defaults are unescaped; string defaults stand in the
                        // descriptor as plain text.
                        std::string v = explicitDefault ? (f.kind == kBytes ? Unescape(d) : d) : std::string();
                        f.defaultKey = m_keys.Intern(v, nullptr);
                        fill = t.bProto3 || explicitDefault;
                        break;
                    }
                    case kEnum: {
                        const EnumValue* v = nullptr;
                        if (f.type && f.type->bDefined && f.type->bEnum) {
                            if (explicitDefault) v = f.type->ValueByName(d);
                            if (!v && t.bProto3) v = f.type->ValueByNumber(0);  // proto3: zero, named or not
                        }
                        if (v) {
                            f.defaultKey = m_keys.Intern(v->name, nullptr);
                            f.defaultInt = v->number;
                            fill = true;
                        } else if (t.bProto3) {
                            f.defaultInt = 0;
                            f.defaultKey = 0;
                            fill = true;
                        }
                        break;
                    }
                    default: {
                        double num = 0;
                        // In proto2 a field is filled in only if its default text is a number; in
                        // proto3 it falls back to zero.
                        bool ok = explicitDefault && ParseDouble(d, num);
                        f.defaultNumber = ok ? num : 0;
                        if (ok) {
                            char* end = nullptr;
                            // The integers are read from the text again because a double is exact
                            // only up to 2^53: 18446744073709551615 would round up by one as a
                            // double, while strtoull keeps it.
                            f.defaultInt = std::strtoll(d.c_str(), &end, 0);
                            f.defaultUInt = std::strtoull(d.c_str(), &end, 0);
                        } else {
                            f.defaultInt = 0;
                            f.defaultUInt = 0;
                        }
                        fill = t.bProto3 || ok;
                    }
                }
            }
            if (fill) l->defaultFields.push_back(int(i));
        }
        l->byNumber.clear();
        // Limits the memory spent on gaps between numbers: a type with 10 fields gets the table
        // while its highest number is at most 10 * 4 + 64 = 104, and beyond that uses the binary
        // search.
        if (!l->fields.empty() && size_t(maxNumber) <= l->fields.size() * 4 + 64) {
            l->byNumber.assign(size_t(maxNumber) + 1, 0);
            for (size_t i = 0; i < l->fields.size(); ++i) l->byNumber[size_t(l->fields[i].number)] = int16_t(i + 1);
        }
        l->recordHint = int(l->fields.size() + l->oneofs.size());
    }
    Retire(t);
    t.layout = std::move(l);
}

// On failure the result carries the position and text of the first error and the schema is
// unchanged. On success offset is the size of the input.
LoadResult Schema::Load(const uint8_t* data, size_t size) {
    LoadResult result;
    SetParser parser{data, 0, {}};
    std::vector<RawFile> files;
    if (!parser.Set(data, size, files)) {
        result.offset = parser.failAt;
        result.error = parser.error;
        return result;
    }
    Loader loader{*this, {}};
    // Turns package "a.b" into ".a.b" and no package into an empty scope, the form Join expects.
    auto scopeOf = [](const RawFile& f) { return f.package.empty() ? std::string() : "." + f.package; };
    for (const RawFile& f : files) {
        bool proto3 = f.syntax == "proto3";
        std::string scope = scopeOf(f);
        for (const RawEnum& e : f.enums) loader.DeclareEnum(scope, e, proto3);
        for (const RawMessage& m : f.messages) loader.Declare(scope, m, proto3);
    }
    // A second pass over the files, since resolving a field's type name looks for defined types
    // and they may be declared in any file of the set.
    for (const RawFile& f : files) {
        bool proto3 = f.syntax == "proto3";
        std::string scope = scopeOf(f);
        for (const RawMessage& m : f.messages) loader.Define(scope, scope, m, proto3);
        for (const RawField& ext : f.extensions) loader.Extend(scope, scope, ext, proto3);
    }
    // Kinds, map flags and enum defaults depend on other types: every type is finished again.
    for (Type* t : m_order) Finish(*t);
    // Moves the schema to a new generation, the counterpart of State::cacheGeneration, so a type
    // remembered from before the load can be told from a current one.
    ++m_generation;
    result.bOk = true;
    result.offset = size;
    return result;
}

}  // namespace kestrel::pb
