#pragma once
// The pb module's type store: messages and enums by full name, with everything the codec
// needs precomputed when a schema is loaded (wire tags, value kinds, defaults, the interned
// key strings of field names). It reads descriptor sets with its own wire parser, so it takes
// what hall schemas contain even where libprotobuf's descriptor pool is stricter (forward
// references across loads, extension ranges and non-zero first enum values in proto3, packed
// maps, the default_value "nil" that protoc.lua writes beside inline options).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrel::pb {

// Field types as the descriptor numbers them (FieldDescriptorProto.Type).
enum Kind : uint8_t {
    kNone = 0, kDouble = 1, kFloat = 2, kInt64 = 3, kUInt64 = 4, kInt32 = 5, kFixed64 = 6, kFixed32 = 7,
    kBool = 8, kString = 9, kGroup = 10, kMessage = 11, kBytes = 12, kUInt32 = 13, kEnum = 14,
    kSFixed32 = 15, kSFixed64 = 16, kSInt32 = 17, kSInt64 = 18,
};
const char* KindName(Kind k);
uint8_t NaturalWire(Kind k);
inline bool IsPackable(Kind k) { return k != kString && k != kBytes && k != kMessage && k != kGroup && k != kNone; }

struct Type;

// Resolves interned key strings: the codec refers to every name it pushes or reads by a small
// integer, the index of the string in one Lua table held for the VM.
class KeyInterner {
public:
    virtual ~KeyInterner() = default;
    // Index of the string in the key table, and its interned address (stable while held).
    virtual int Intern(std::string_view s, const char** address) = 0;
};

struct Field {
    std::string name;
    std::string typeName;     // as resolved at load (".pkg.Type") for message and enum fields
    std::string defaultText;  // the schema's default_value
    int32_t number = 0;
    Kind kind = kNone;
    uint8_t label = 1;        // 1 optional, 2 required, 3 repeated
    bool bPacked = false;
    bool bMap = false;
    bool bHasDefault = false;
    bool bProto3Optional = false;
    bool bImplicit = false;    // proto3 scalar without presence: zero values are not encoded
    bool bKindFromType = false; // the descriptor named a type but no kind: message or enum by lookup
    int8_t packedOption = -1;  // the packed option as written: -1 absent, 0 false, 1 true
    int oneof = -1;            // index into the owner's oneofs
    Type* type = nullptr;      // message, map entry or enum type
    int key = 0;               // key table index of the name
    const char* keyAddr = nullptr;
    int defaultKey = 0;        // key table index of a string default or an enum default's name
    double defaultNumber = 0;
    int64_t defaultInt = 0;
    uint64_t defaultUInt = 0;
    bool defaultBool = false;
    uint8_t tag[5];  // tag of the natural wire type, encoded
    uint8_t tagLen = 0;
    uint8_t packedTag[5];  // tag with wire type 2
    uint8_t packedTagLen = 0;
};

struct EnumValue {
    std::string name;
    int32_t number = 0;
    int key = 0;
    const char* keyAddr = nullptr;
};

struct Oneof {
    std::string name;
    int key = 0;
    bool bSynthetic = false;  // the oneof protoc makes for a proto3 optional field
};

// What a load changes of a type is built anew and swapped in; the previous layout is kept until
// no encode or decode can still be walking it.
struct Layout {
    std::vector<Field> fields;  // by number
    std::vector<Oneof> oneofs;
    std::vector<EnumValue> values;  // enums, in declaration order
    std::vector<int16_t> byNumber;  // field index + 1 by number, when the numbers are dense
    std::vector<int> defaultFields;  // fields that decode fills in when absent (default values)
    std::vector<int> sortedValues;   // enum value indices by number
    int recordHint = 0;  // hash slots for a decoded table

    const Field* FieldByNumber(uint32_t number) const;
};

struct Type {
    std::string name;      // ".pkg.Outer.Inner"
    std::string basename;  // "Inner"
    bool bDefined = false;
    bool bCleared = false;  // removed by pb.clear(type): fields naming it are skipped until it loads again
    bool bEnum = false;
    bool bMapEntry = false;
    bool bProto3 = false;
    std::unique_ptr<Layout> layout = std::make_unique<Layout>();
    // Lua registry references held for this type (LUA_NOREF when unset)
    int defaultsRef = -2;
    int metaRef = -2;
    int hookRef = -2;
    int encodeHookRef = -2;
    bool bUserDefaults = false;  // pb.defaults(type, table) replaced the computed table

    const Field* FieldByNumber(uint32_t number) const;
    const Field* FieldByName(std::string_view n) const;
    const EnumValue* ValueByNumber(int32_t number) const;
    const EnumValue* ValueByName(std::string_view n) const;
};

struct LoadResult {
    bool bOk = false;
    size_t offset = 0;  // bytes read so far (all on success)
    std::string error;
};

class Schema {
public:
    explicit Schema(KeyInterner& keys) : m_keys(keys) {}

    // Adds the files of a serialized FileDescriptorSet. A set that cannot be read changes nothing.
    LoadResult Load(const uint8_t* data, size_t size);

    // The type of a name with or without its leading dot; nullptr when not defined.
    Type* Find(std::string_view name) const;
    Type* FindOrAdd(const std::string& fullName);
    // Removes one type (its fields and registry references go; references to it stay unresolved).
    bool Clear(std::string_view name, std::vector<int>& refsToRelease);
    // Removes one field (or enum value) of a type by name.
    bool ClearField(std::string_view type, std::string_view field);
    // Every type, in the order they were first named.
    const std::vector<Type*>& Types() const { return m_order; }
    // Removes every type; with no codec call running the type objects themselves go too.
    void ClearAll(bool running, std::vector<int>& refsToRelease);
    void CollectRefs(std::vector<int>& refs) const;
    // Frees retired layouts; only when no codec call is running.
    void ReleaseRetired() { m_retired.clear(); }
    uint32_t Generation() const { return m_generation; }

private:
    struct PendingField;
    void Finish(Type& t);
    void Retire(Type& t);

    KeyInterner& m_keys;
    std::unordered_map<std::string, std::unique_ptr<Type>> m_types;
    std::vector<Type*> m_order;
    std::vector<std::unique_ptr<Layout>> m_retired;
    uint32_t m_generation = 0;
    friend struct Loader;
};

}  // namespace kestrel::pb
