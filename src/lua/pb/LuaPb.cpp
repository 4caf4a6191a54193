#include "lua/pb/LuaPb.h"

// The codec is libprotobuf's own (DynamicMessage over descriptors) rather than a hand-written
// wire codec: its serializer and parser are the reference for the wire format (field order,
// packed repeated fields, map entries, UTF-8 checks of proto3 strings, malformed input), so the
// bytes agree with protoc by construction. The price is one dynamic message per call, which
// is small beside the Lua table work around it.
#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace gp = google::protobuf;

namespace {

struct PbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PoolErrors : public gp::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += filename + ": " + (element.empty() ? "" : element + ": ") + message;
    }
    std::string text;
};

class ParseErrors : public gp::io::ErrorCollector {
public:
    void AddError(int line, gp::io::ColumnNumber column, const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
    }
    std::string text;
};

// The schema of one VM: the loaded files, and a pool and message factory built over them.
struct PbState {
    std::vector<gp::FileDescriptorProto> files;  // in load order
    std::unique_ptr<gp::SimpleDescriptorDatabase> db;
    std::unique_ptr<gp::DescriptorPoolDatabase> generated;
    std::unique_ptr<gp::MergedDescriptorDatabase> merged;
    std::unique_ptr<gp::DescriptorPool> pool;
    std::unique_ptr<gp::DynamicMessageFactory> factory;
    int loadCount = 0;

    // Rebuilds the pool with the given files; on failure the current schema stays.
    void Replace(std::vector<gp::FileDescriptorProto> next) {
        auto newDb = std::make_unique<gp::SimpleDescriptorDatabase>();
        for (auto& f : next)
            if (!newDb->Add(f)) throw PbError("file '" + f.name() + "' conflicts with a loaded file of the same name");
        auto gen = std::make_unique<gp::DescriptorPoolDatabase>(*gp::DescriptorPool::generated_pool());
        auto merged2 = std::make_unique<gp::MergedDescriptorDatabase>(newDb.get(), gen.get());
        PoolErrors errors;
        auto newPool = std::make_unique<gp::DescriptorPool>(merged2.get(), &errors);
        for (auto& f : next)
            if (!newPool->FindFileByName(f.name()))
                throw PbError(errors.text.empty() ? "cannot build '" + f.name() + "'" : errors.text);
        auto newFactory = std::make_unique<gp::DynamicMessageFactory>(newPool.get());
        factory.reset();
        pool.reset();
        merged.reset();
        generated.reset();
        db.reset();
        files = std::move(next);
        db = std::move(newDb);
        generated = std::move(gen);
        merged = std::move(merged2);
        pool = std::move(newPool);
        factory = std::move(newFactory);
    }

    void Add(const std::vector<gp::FileDescriptorProto>& added) {
        std::vector<gp::FileDescriptorProto> next;
        for (auto& f : files) {
            bool replaced = false;
            for (auto& a : added) replaced = replaced || a.name() == f.name();
            if (!replaced) next.push_back(f);  // loading a file again replaces it
        }
        for (auto& a : added) next.push_back(a);
        Replace(std::move(next));
    }

    void Clear() {
        factory.reset();
        pool.reset();
        merged.reset();
        generated.reset();
        db.reset();
        files.clear();
    }

    static std::string Strip(const std::string& name) { return !name.empty() && name[0] == '.' ? name.substr(1) : name; }

    const gp::Descriptor* Message(const std::string& name) const {
        const gp::Descriptor* d = pool ? pool->FindMessageTypeByName(Strip(name)) : nullptr;
        if (!d) throw PbError("type '" + name + "' does not exist");
        return d;
    }
    const gp::EnumDescriptor* Enum(const std::string& name) const {
        return pool ? pool->FindEnumTypeByName(Strip(name)) : nullptr;
    }
};

PbState& State(lua_State* L) { return *static_cast<PbState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Runs a pb function; a native error becomes a Lua error once every C++ object is gone.
template <int (*F)(lua_State*)>
int Guarded(lua_State* L) {
    {
        std::string message;
        try {
            return F(L);
        } catch (const std::exception& e) {
            message = std::string("pb: ") + e.what();
        }
        lua_pushlstring(L, message.data(), message.size());
    }
    return lua_error(L);
}

std::string CheckString(lua_State* L, int idx, const char* what) {
    size_t n = 0;
    const char* s = lua_type(L, idx) == LUA_TSTRING ? lua_tolstring(L, idx, &n) : nullptr;
    if (!s) throw PbError(std::string(what) + " expected, got " + luaL_typename(L, idx));
    return std::string(s, n);
}

// ---- encoding: Lua table -> message ----

constexpr int kMaxDepth = 100;

std::string FieldName(const gp::FieldDescriptor* f) { return f->containing_type()->full_name() + "." + f->name(); }

[[noreturn]] void TypeError(lua_State* L, int idx, const gp::FieldDescriptor* f, const char* expected) {
    throw PbError("field '" + FieldName(f) + "': " + expected + " expected, got " + luaL_typename(L, idx));
}

double Integral(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    double d = lua_tonumber(L, idx);
    if (std::floor(d) != d) throw PbError("field '" + FieldName(f) + "': number has no integer representation");
    return d;
}

int64_t ToInt64(lua_State* L, int idx, const gp::FieldDescriptor* f, bool bUnsigned) {
    if (lua_type(L, idx) == LUA_TNUMBER) {
        double d = Integral(L, idx, f);
        if (bUnsigned && d < 0) throw PbError("field '" + FieldName(f) + "': negative value for an unsigned field");
        if (d >= 9223372036854775808.0 * (bUnsigned ? 2 : 1) || d < -9223372036854775808.0)
            throw PbError("field '" + FieldName(f) + "': number out of range");
        return bUnsigned ? int64_t(uint64_t(d)) : int64_t(d);
    }
    if (lua_type(L, idx) == LUA_TSTRING) {  // decimal text for values beyond 2^53
        const char* s = lua_tostring(L, idx);
        char* end = nullptr;
        errno = 0;
        int64_t v = bUnsigned ? int64_t(std::strtoull(s, &end, 10)) : std::strtoll(s, &end, 10);
        if (errno || end == s || *end || (bUnsigned && s[0] == '-'))
            throw PbError("field '" + FieldName(f) + "': '" + s + "' is not a 64-bit integer");
        return v;
    }
    TypeError(L, idx, f, "number or decimal string");
}

void FillMessage(lua_State* L, int idx, gp::Message& m, int depth);

// Sets (or adds, for repeated fields) the value at idx.
void SetValue(lua_State* L, int idx, gp::Message& m, const gp::FieldDescriptor* f, bool bAdd, int depth) {
    const gp::Reflection* r = m.GetReflection();
    int t = lua_type(L, idx);
    using FD = gp::FieldDescriptor;
    switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: {
            if (t != LUA_TNUMBER) TypeError(L, idx, f, "number");
            double d = Integral(L, idx, f);
            if (d < -2147483648.0 || d > 2147483647.0) throw PbError("field '" + FieldName(f) + "': number out of range");
            bAdd ? r->AddInt32(&m, f, int32_t(d)) : r->SetInt32(&m, f, int32_t(d));
            break;
        }
        case FD::CPPTYPE_UINT32: {
            if (t != LUA_TNUMBER) TypeError(L, idx, f, "number");
            double d = Integral(L, idx, f);
            if (d < 0 || d > 4294967295.0) throw PbError("field '" + FieldName(f) + "': number out of range");
            bAdd ? r->AddUInt32(&m, f, uint32_t(d)) : r->SetUInt32(&m, f, uint32_t(d));
            break;
        }
        case FD::CPPTYPE_INT64: {
            int64_t v = ToInt64(L, idx, f, false);
            bAdd ? r->AddInt64(&m, f, v) : r->SetInt64(&m, f, v);
            break;
        }
        case FD::CPPTYPE_UINT64: {
            uint64_t v = uint64_t(ToInt64(L, idx, f, true));
            bAdd ? r->AddUInt64(&m, f, v) : r->SetUInt64(&m, f, v);
            break;
        }
        case FD::CPPTYPE_DOUBLE:
            if (t != LUA_TNUMBER) TypeError(L, idx, f, "number");
            bAdd ? r->AddDouble(&m, f, lua_tonumber(L, idx)) : r->SetDouble(&m, f, lua_tonumber(L, idx));
            break;
        case FD::CPPTYPE_FLOAT:
            if (t != LUA_TNUMBER) TypeError(L, idx, f, "number");
            bAdd ? r->AddFloat(&m, f, float(lua_tonumber(L, idx))) : r->SetFloat(&m, f, float(lua_tonumber(L, idx)));
            break;
        case FD::CPPTYPE_BOOL:
            if (t != LUA_TBOOLEAN) TypeError(L, idx, f, "boolean");
            bAdd ? r->AddBool(&m, f, lua_toboolean(L, idx) != 0) : r->SetBool(&m, f, lua_toboolean(L, idx) != 0);
            break;
        case FD::CPPTYPE_STRING: {
            if (t != LUA_TSTRING && t != LUA_TNUMBER) TypeError(L, idx, f, "string");
            lua_pushvalue(L, idx);
            size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            std::string v(s, n);
            lua_pop(L, 1);
            bAdd ? r->AddString(&m, f, std::move(v)) : r->SetString(&m, f, std::move(v));
            break;
        }
        case FD::CPPTYPE_ENUM: {
            const gp::EnumValueDescriptor* ev = nullptr;
            int number = 0;
            if (t == LUA_TSTRING) {
                ev = f->enum_type()->FindValueByName(lua_tostring(L, idx));
                if (!ev)
                    throw PbError("field '" + FieldName(f) + "': '" + lua_tostring(L, idx) + "' is not a value of " +
                                  f->enum_type()->full_name());
                number = ev->number();
            } else if (t == LUA_TNUMBER) {
                double d = Integral(L, idx, f);
                if (d < -2147483648.0 || d > 2147483647.0) throw PbError("field '" + FieldName(f) + "': number out of range");
                number = int(d);
                if (f->enum_type()->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO2 && !f->enum_type()->FindValueByNumber(number))
                    throw PbError("field '" + FieldName(f) + "': " + std::to_string(number) + " is not a value of " +
                                  f->enum_type()->full_name());
            } else {
                TypeError(L, idx, f, "enum name or number");
            }
            bAdd ? r->AddEnumValue(&m, f, number) : r->SetEnumValue(&m, f, number);
            break;
        }
        case FD::CPPTYPE_MESSAGE: {
            if (t != LUA_TTABLE) TypeError(L, idx, f, "table");
            gp::Message* sub = bAdd ? r->AddMessage(&m, f) : r->MutableMessage(&m, f);
            FillMessage(L, idx, *sub, depth + 1);
            break;
        }
    }
}

void FillMessage(lua_State* L, int idx, gp::Message& m, int depth) {
    if (depth > kMaxDepth) throw PbError("table nesting too deep (a cycle?) in " + m.GetDescriptor()->full_name());
    if (!lua_checkstack(L, 8)) throw PbError("Lua stack overflow");
    if (idx < 0) idx = lua_gettop(L) + idx + 1;
    const gp::Descriptor* d = m.GetDescriptor();
    const gp::Reflection* r = m.GetReflection();
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Keys that are not field names are ignored, like the widely used Lua API does.
        const gp::FieldDescriptor* f = lua_type(L, -2) == LUA_TSTRING ? d->FindFieldByName(lua_tostring(L, -2)) : nullptr;
        if (!f) {
            lua_pop(L, 1);
            continue;
        }
        int v = lua_gettop(L);
        if (f->is_map()) {
            if (!lua_istable(L, v)) TypeError(L, v, f, "table (map)");
            const gp::FieldDescriptor* kf = f->message_type()->map_key();
            const gp::FieldDescriptor* vf = f->message_type()->map_value();
            lua_pushnil(L);
            while (lua_next(L, v)) {
                gp::Message* entry = r->AddMessage(&m, f);
                SetValue(L, -2, *entry, kf, false, depth + 1);
                SetValue(L, -1, *entry, vf, false, depth + 1);
                lua_pop(L, 1);
            }
        } else if (f->is_repeated()) {
            if (!lua_istable(L, v)) TypeError(L, v, f, "table (array)");
            int n = int(lua_objlen(L, v));
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, v, i);
                SetValue(L, -1, m, f, true, depth);
                lua_pop(L, 1);
            }
        } else {
            SetValue(L, v, m, f, false, depth);
        }
        lua_settop(L, v - 1);
    }
}

// ---- decoding: message -> Lua table ----

void PushInt64(lua_State* L, int64_t v) {
    if (v >= -(int64_t(1) << 53) && v <= (int64_t(1) << 53)) lua_pushnumber(L, double(v));
    else lua_pushstring(L, std::to_string(v).c_str());
}
void PushUInt64(lua_State* L, uint64_t v) {
    if (v <= (uint64_t(1) << 53)) lua_pushnumber(L, double(v));
    else lua_pushstring(L, std::to_string(v).c_str());
}

void PushMessage(lua_State* L, const gp::Message& m);

void PushValue(lua_State* L, const gp::Message& m, const gp::FieldDescriptor* f, int index) {
    const gp::Reflection* r = m.GetReflection();
    bool rep = index >= 0;
    using FD = gp::FieldDescriptor;
    switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: lua_pushnumber(L, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f)); break;
        case FD::CPPTYPE_UINT32: lua_pushnumber(L, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f)); break;
        case FD::CPPTYPE_INT64: PushInt64(L, rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f)); break;
        case FD::CPPTYPE_UINT64: PushUInt64(L, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f)); break;
        case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f)); break;
        case FD::CPPTYPE_FLOAT: lua_pushnumber(L, rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f)); break;
        case FD::CPPTYPE_BOOL: lua_pushboolean(L, rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)); break;
        case FD::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case FD::CPPTYPE_ENUM: {
            int number = rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f);
            const gp::EnumValueDescriptor* ev = f->enum_type()->FindValueByNumber(number);
            if (ev) lua_pushlstring(L, ev->name().data(), ev->name().size());
            else lua_pushnumber(L, number);  // a value this schema does not know
            break;
        }
        case FD::CPPTYPE_MESSAGE: PushMessage(L, rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f)); break;
    }
}

void PushMessage(lua_State* L, const gp::Message& m) {
    if (!lua_checkstack(L, 8)) throw PbError("Lua stack overflow");
    const gp::Reflection* r = m.GetReflection();
    std::vector<const gp::FieldDescriptor*> fields;
    r->ListFields(m, &fields);
    lua_createtable(L, 0, int(fields.size()));
    for (const gp::FieldDescriptor* f : fields) {
        lua_pushlstring(L, f->name().data(), f->name().size());
        if (f->is_map()) {
            int n = r->FieldSize(m, f);
            lua_createtable(L, 0, n);
            const gp::FieldDescriptor* kf = f->message_type()->map_key();
            const gp::FieldDescriptor* vf = f->message_type()->map_value();
            for (int i = 0; i < n; ++i) {
                const gp::Message& entry = r->GetRepeatedMessage(m, f, i);
                PushValue(L, entry, kf, -1);
                PushValue(L, entry, vf, -1);
                lua_rawset(L, -3);
            }
        } else if (f->is_repeated()) {
            int n = r->FieldSize(m, f);
            lua_createtable(L, n, 0);
            for (int i = 0; i < n; ++i) {
                PushValue(L, m, f, i);
                lua_rawseti(L, -2, i + 1);
            }
        } else {
            PushValue(L, m, f, -1);
        }
        lua_rawset(L, -3);
    }
}

// ---- module functions ----

// Adds parsed files to the pool and pushes true, or pushes false and the message; a failed
// load keeps the schema that was already loaded.
int PushLoadResult(lua_State* L, const std::vector<gp::FileDescriptorProto>& files, std::string error) {
    if (error.empty()) {
        try {
            State(L).Add(files);
        } catch (const PbError& e) {
            error = e.what();
        }
    }
    if (!error.empty()) {
        lua_pushboolean(L, 0);
        lua_pushlstring(L, error.data(), error.size());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int LoadSet(lua_State* L, const std::string& bytes) {
    gp::FileDescriptorSet set;
    if (!set.ParseFromString(bytes)) return PushLoadResult(L, {}, "not a serialized FileDescriptorSet");
    return PushLoadResult(L, std::vector<gp::FileDescriptorProto>(set.file().begin(), set.file().end()), {});
}

int Load(lua_State* L) { return LoadSet(L, CheckString(L, 1, "bytes")); }

int LoadFile(lua_State* L) {
    std::string path = CheckString(L, 1, "path");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, ("cannot open " + path).c_str());
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return LoadSet(L, ss.str());
}

int LoadProto(lua_State* L) {
    std::string source = CheckString(L, 1, "source text");
    PbState& s = State(L);
    std::string name = lua_isstring(L, 2) ? lua_tostring(L, 2) : "loadproto_" + std::to_string(++s.loadCount) + ".proto";
    gp::io::ArrayInputStream input(source.data(), int(source.size()));
    ParseErrors errors;
    gp::io::Tokenizer tokenizer(&input, &errors);
    gp::compiler::Parser parser;
    parser.RecordErrorsTo(&errors);
    gp::FileDescriptorProto file;
    if (!parser.Parse(&tokenizer, &file) || !errors.text.empty())
        return PushLoadResult(L, {}, name + ":" + (errors.text.empty() ? std::string(" cannot parse") : errors.text));
    file.set_name(name);
    return PushLoadResult(L, {file}, {});
}

int Encode(lua_State* L) {
    PbState& s = State(L);
    const gp::Descriptor* d = s.Message(CheckString(L, 1, "type name"));
    if (!lua_istable(L, 2)) throw PbError(std::string("table expected, got ") + luaL_typename(L, 2));
    std::unique_ptr<gp::Message> m(s.factory->GetPrototype(d)->New());
    FillMessage(L, 2, *m, 0);
    if (!m->IsInitialized()) throw PbError("missing required fields of " + d->full_name() + ": " + m->InitializationErrorString());
    std::string out;
    if (!m->SerializePartialToString(&out)) throw PbError("cannot encode " + d->full_name());
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

int Decode(lua_State* L) {
    PbState& s = State(L);
    const gp::Descriptor* d = s.Message(CheckString(L, 1, "type name"));
    size_t n = 0;
    const char* data = lua_isnoneornil(L, 2) ? "" : nullptr;
    if (!data) {
        if (lua_type(L, 2) != LUA_TSTRING) throw PbError(std::string("bytes expected, got ") + luaL_typename(L, 2));
        data = lua_tolstring(L, 2, &n);
    }
    std::unique_ptr<gp::Message> m(s.factory->GetPrototype(d)->New());
    if (!m->ParsePartialFromArray(data, int(n)))
        throw PbError("invalid bytes for " + d->full_name() + " (" + std::to_string(n) + " bytes)");
    if (!m->IsInitialized()) throw PbError("missing required fields of " + d->full_name() + ": " + m->InitializationErrorString());
    PushMessage(L, *m);
    return 1;
}

int Clear(lua_State* L) {
    State(L).Clear();
    return 0;
}

void PushTypeInfo(lua_State* L, const std::string& full, const std::string& name, const char* kind) {
    lua_pushstring(L, ("." + full).c_str());
    lua_pushlstring(L, name.data(), name.size());
    lua_pushstring(L, kind);
}

// Iterates over a table of rows {a, b, c, ...}: returns the row's values.
int RowIterator(lua_State* L) {
    int i = int(lua_tointeger(L, lua_upvalueindex(2))) + 1;
    lua_pushinteger(L, i);
    lua_replace(L, lua_upvalueindex(2));
    lua_rawgeti(L, lua_upvalueindex(1), i);
    if (lua_isnil(L, -1)) return 0;
    int row = lua_gettop(L);
    int n = int(lua_objlen(L, row));
    for (int k = 1; k <= n; ++k) lua_rawgeti(L, row, k);
    return n;
}

void AddRows(lua_State* L, int rows, const gp::Descriptor* d) {
    lua_createtable(L, 3, 0);
    PushTypeInfo(L, d->full_name(), d->name(), "message");
    for (int k = 3; k >= 1; --k) lua_rawseti(L, -(k + 1), k);
    lua_rawseti(L, rows, int(lua_objlen(L, rows)) + 1);
    for (int i = 0; i < d->enum_type_count(); ++i) {
        const gp::EnumDescriptor* e = d->enum_type(i);
        lua_createtable(L, 3, 0);
        PushTypeInfo(L, e->full_name(), e->name(), "enum");
        for (int k = 3; k >= 1; --k) lua_rawseti(L, -(k + 1), k);
        lua_rawseti(L, rows, int(lua_objlen(L, rows)) + 1);
    }
    for (int i = 0; i < d->nested_type_count(); ++i)
        if (!d->nested_type(i)->options().map_entry()) AddRows(L, rows, d->nested_type(i));
}

int Types(lua_State* L) {
    PbState& s = State(L);
    lua_newtable(L);
    int rows = lua_gettop(L);
    if (s.pool)
        for (auto& fp : s.files) {
            const gp::FileDescriptor* f = s.pool->FindFileByName(fp.name());
            if (!f) continue;
            for (int i = 0; i < f->message_type_count(); ++i) AddRows(L, rows, f->message_type(i));
            for (int i = 0; i < f->enum_type_count(); ++i) {
                const gp::EnumDescriptor* e = f->enum_type(i);
                lua_createtable(L, 3, 0);
                PushTypeInfo(L, e->full_name(), e->name(), "enum");
                for (int k = 3; k >= 1; --k) lua_rawseti(L, -(k + 1), k);
                lua_rawseti(L, rows, int(lua_objlen(L, rows)) + 1);
            }
        }
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, RowIterator, 2);
    return 1;
}

int Type(lua_State* L) {
    PbState& s = State(L);
    std::string name = PbState::Strip(CheckString(L, 1, "type name"));
    if (s.pool) {
        if (const gp::Descriptor* d = s.pool->FindMessageTypeByName(name)) {
            PushTypeInfo(L, d->full_name(), d->name(), d->options().map_entry() ? "map" : "message");
            return 3;
        }
        if (const gp::EnumDescriptor* e = s.pool->FindEnumTypeByName(name)) {
            PushTypeInfo(L, e->full_name(), e->name(), "enum");
            return 3;
        }
    }
    lua_pushnil(L);
    return 1;
}

const char* Label(const gp::FieldDescriptor* f) {
    if (f->is_map()) return "map";
    if (f->is_repeated()) return "repeated";
    return f->is_required() ? "required" : "optional";
}

int Fields(lua_State* L) {
    PbState& s = State(L);
    std::string name = CheckString(L, 1, "type name");
    lua_newtable(L);
    int rows = lua_gettop(L);
    if (const gp::EnumDescriptor* e = s.pool ? s.pool->FindEnumTypeByName(PbState::Strip(name)) : nullptr) {
        for (int i = 0; i < e->value_count(); ++i) {
            lua_createtable(L, 2, 0);
            lua_pushstring(L, e->value(i)->name().c_str());
            lua_rawseti(L, -2, 1);
            lua_pushnumber(L, e->value(i)->number());
            lua_rawseti(L, -2, 2);
            lua_rawseti(L, rows, i + 1);
        }
    } else {
        const gp::Descriptor* d = s.Message(name);
        for (int i = 0; i < d->field_count(); ++i) {
            const gp::FieldDescriptor* f = d->field(i);
            lua_createtable(L, 4, 0);
            lua_pushstring(L, f->name().c_str());
            lua_rawseti(L, -2, 1);
            lua_pushnumber(L, f->number());
            lua_rawseti(L, -2, 2);
            if (f->message_type()) lua_pushstring(L, ("." + f->message_type()->full_name()).c_str());
            else if (f->enum_type()) lua_pushstring(L, ("." + f->enum_type()->full_name()).c_str());
            else lua_pushstring(L, f->type_name());
            lua_rawseti(L, -2, 3);
            lua_pushstring(L, Label(f));
            lua_rawseti(L, -2, 4);
            lua_rawseti(L, rows, i + 1);
        }
    }
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, RowIterator, 2);
    return 1;
}

int Enum(lua_State* L) {
    PbState& s = State(L);
    std::string name = CheckString(L, 1, "enum type name");
    const gp::EnumDescriptor* e = s.Enum(name);
    if (!e) throw PbError("enum type '" + name + "' does not exist");
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const gp::EnumValueDescriptor* v = e->FindValueByNumber(int(lua_tonumber(L, 2)));
        if (v) lua_pushstring(L, v->name().c_str());
        else lua_pushnil(L);
    } else {
        const gp::EnumValueDescriptor* v = e->FindValueByName(CheckString(L, 2, "enum value name or number"));
        if (v) lua_pushnumber(L, v->number());
        else lua_pushnil(L);
    }
    return 1;
}

int StateGc(lua_State* L) {
    static_cast<PbState*>(lua_touserdata(L, 1))->~PbState();
    return 0;
}

}  // namespace

extern "C" int luaopen_pb(lua_State* L) {
    static const luaL_Reg kFunctions[] = {
        {"load", Guarded<Load>},     {"loadfile", Guarded<LoadFile>}, {"loadproto", Guarded<LoadProto>},
        {"encode", Guarded<Encode>}, {"decode", Guarded<Decode>},     {"clear", Guarded<Clear>},
        {"types", Guarded<Types>},   {"type", Guarded<Type>},         {"fields", Guarded<Fields>},
        {"enum", Guarded<Enum>},     {nullptr, nullptr},
    };
    lua_newtable(L);
    int module = lua_gettop(L);
    void* mem = lua_newuserdata(L, sizeof(PbState));
    new (mem) PbState();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, StateGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    int state = lua_gettop(L);
    for (const luaL_Reg* r = kFunctions; r->name; ++r) {
        lua_pushvalue(L, state);
        lua_pushcclosure(L, r->func, 1);
        lua_setfield(L, module, r->name);
    }
    lua_settop(L, module);
    // require "pb" finds it
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushvalue(L, module);
    lua_setfield(L, -2, "pb");
    lua_pop(L, 1);
    return 1;
}
