/*
 * Implements the Lua module pb, which loads protobuf schemas and converts between Lua tables and
 * encoded messages. The functions share one Vm per Lua VM, holding the options, the interned field
 * names, the output buffer and the current State; a State owns a schema and is created when first
 * needed. Loading fills the schema, the codec functions look a type up in it and pass the work to
 * EncodeTable or DecodeBytes, and the query functions list its contents. Lua values that C++ keeps
 * are registry references, which must be released by hand. luaopen_pb builds all this once and
 * republishes it on later opens.
 */
#include "lua/pb/LuaPb.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "lua/pb/PbModule.h"

namespace kestrel::pb {

namespace {

const char* const kStateMeta = "pb.State";
const char* const kModulesKey = "pb.modules";  // registry: the module tables by name
// The names under which the modules stand in package.loaded; luaopen_pb collects them by this list
// and PublishModules puts them back by it.
const char* const kModuleNames[] = {"pb", "pb.slice", "pb.buffer", "pb.conv", "pb.io"};

// Stores the module tables of the table at idx into package.loaded.
void PublishModules(lua_State* L, int idx) {
    // In the Lua 5.1 registry, _LOADED is the table that scripts see as package.loaded.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    for (const char* name : kModuleNames) {
        lua_getfield(L, idx, name);
        // Both branches remove the fetched value, so the loaded table is on top again for the next
        // name. A name without a table is skipped and leaves the entry in package.loaded
        // untouched.
        if (lua_istable(L, -1)) lua_setfield(L, -2, name);
        else lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// Thrown for bad arguments and states, and turned into a Lua error by Guarded. Functions
// registered without Guarded must not let it escape, since nothing would catch it before Lua's own
// C frames.
struct PbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a module function that may throw; the error becomes a Lua error once every C++ object
// of the call is gone. (The codec entry points do not need this: they throw nothing.)
template <int (*F)(lua_State*)>
int Guarded(lua_State* L) {
    {
        // lua_error does not return and may jump past destructors. The text is therefore copied to
        // the Lua stack after the catch block has ended, and the inner scope closes, destroying
        // message, before the error is raised.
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

// Only real strings pass. lua_isstring would also accept numbers, and lua_tolstring would then
// turn the caller's number into a string in place. The length is taken along, so text with
// embedded zero bytes stays whole.
std::string CheckString(lua_State* L, int idx, const char* what) {
    size_t n = 0;
    const char* s = lua_type(L, idx) == LUA_TSTRING ? lua_tolstring(L, idx, &n) : nullptr;
    if (!s) throw PbError(std::string(what) + " expected, got " + luaL_typename(L, idx));
    return std::string(s, n);
}

// A script's text for a message, escaped (see Escape).
std::string Quoted(const std::string& s) {
    // The escaped text is built in this local array, so the result is returned as a std::string
    // copy rather than as a pointer.
    char q[160];
    return Escape(s.data(), s.size(), q, sizeof q);
}

// The userdata that scripts hold. s is null until NewState has built the state and again after
// StateGc has deleted it, so users of a box must test it.
struct StateBox {
    State* s;
};

// The schema only lists the references it gives up; they are freed here because that takes a Lua
// state.
void ReleaseRefs(lua_State* L, const std::vector<int>& refs) {
    for (int r : refs) luaL_unref(L, LUA_REGISTRYINDEX, r);
}

// Frees a state with all it holds in the registry. The references are collected before the delete
// because the schema that knows them goes with the state. Clearing box->s makes a second call do
// nothing. The current state is not collected, as the registry slot vm.stateRef holds its
// userdata.
int StateGc(lua_State* L) {
    auto* box = static_cast<StateBox*>(lua_touserdata(L, 1));
    if (box->s) {
        std::vector<int> refs;
        box->s->schema.CollectRefs(refs);
        // A negative reference means that no metatable is set, as after pb.defaults("*map", nil).
        for (int r : {box->s->mapMetaRef, box->s->arrayMetaRef})
            if (r >= 0) refs.push_back(r);
        ReleaseRefs(L, refs);
        delete box->s;
        box->s = nullptr;
    }
    return 0;
}

int StateToString(lua_State* L) {
    lua_pushfstring(L, "pb.State: %p", lua_touserdata(L, 1));
    return 1;
}

// Declared ahead because setdefault hands its work over to it.
int StateFn(lua_State* L);

// s:setdefault(): makes s the current state (as pb.state(s)); returns the previous one.
int StateSetDefault(lua_State* L) {
    // Extra arguments are cut off so that the nil lands at index 2. StateFn then pushes the old
    // state as the third value and sees a count of 3, which it takes as a request to set.
    lua_settop(L, 1);
    lua_pushnil(L);  // pb.state's (new, old) convention: the argument count says "set"
    return StateFn(L);
}

// A new state userdata on the stack. Called from pb functions only: upvalue 1 is the VM context.
State* NewState(lua_State* L, Vm& vm) {
    auto* box = static_cast<StateBox*>(lua_newuserdata(L, sizeof(StateBox)));
    // The pointer is cleared before the metatable is attached, so that StateGc finds null instead
    // of garbage if building the state fails.
    box->s = nullptr;
    // luaL_newmetatable pushes the table in either case but returns true just the first time, so
    // the methods are filled in once per Lua VM.
    if (luaL_newmetatable(L, kStateMeta)) {
        lua_pushcfunction(L, StateGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, StateToString);
        lua_setfield(L, -2, "__tostring");
        lua_createtable(L, 0, 1);
        // setdefault gets the same context as its upvalue 1, because StateFn reads the Vm from
        // there.
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushcclosure(L, StateSetDefault, 1);
        lua_setfield(L, -2, "setdefault");
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
    box->s = new State(vm);
    // decoded maps and arrays get these metatables until pb.defaults("*map" / "*array", nil)
    lua_newtable(L);
    // luaL_ref pops the new table, so the state's userdata is on top again.
    box->s->mapMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    box->s->arrayMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // The userdata is left on the stack, and the caller has to store it; without a reference to it
    // the collector would delete the state.
    return box->s;
}

// Pushes the result of a schema load as the module gives it: true, offset | false, offset
// (where reading stopped, 1-based); the reason of a failure goes to the log.
int PushLoad(lua_State* L, Vm& vm, const uint8_t* data, size_t size, std::string* reason = nullptr) {
    vm.L = L;
    State& st = CurrentState(L, vm);
    LoadResult r = st.schema.Load(data, size);
    // Replaced types are freed only when no run is in progress: a hook may call pb.load in the
    // middle of a decode that still uses the old ones.
    if (st.running == 0) st.schema.ReleaseRetired();
    lua_pushboolean(L, r.bOk);
    // The offset is pushed on success as well, so the result is two values in both cases and
    // callers find the success flag at -2.
    lua_pushinteger(L, lua_Integer(r.offset));
    if (!r.bOk) {
        // A caller that passes reason reports the failure itself, as LoadProto does, and nothing
        // is logged.
        if (reason) *reason = r.error;
        else engine::Log::Warning("pb.load: " + r.error + " at byte " + std::to_string(r.offset));
    }
    return 2;
}

// Takes whatever ToBytes can read, not just strings. The bytes belong to the argument, which stays
// on the stack during the load.
int Load(lua_State* L) {
    size_t n = 0;
    const char* s = ToBytes(L, 1, &n);
    if (!s) throw PbError(std::string("bytes expected, got ") + luaL_typename(L, 1));
    return PushLoad(L, VmOf(L), reinterpret_cast<const uint8_t*>(s), n);
}

// Has two kinds of failure: a file that cannot be opened gives nil and a message, while one with
// bad content gives false and the offset, as pb.load does.
int LoadFile(lua_State* L) {
    std::string path = CheckString(L, 1, "path");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lua_pushnil(L);
        lua_pushstring(L, ("cannot open " + path).c_str());
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    // PushLoad gets a bare pointer, so the contents need a named string that lives until it
    // returns.
    std::string bytes = ss.str();
    return PushLoad(L, VmOf(L), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Gathers what the tokenizer and the parser report about one source. Errors pile up in text, where
// a non-empty text marks the source as failed; warnings go straight to the log and do not count as
// a failure.
class ParseErrors : public google::protobuf::io::ErrorCollector {
public:
    explicit ParseErrors(const std::string& file) : m_file(file) {}
    void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
    }
    void AddWarning(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override {
        engine::Log::Write(engine::LogLevel::eWarning, "pb.loadproto " + m_file + ":" + std::to_string(line + 1) + ":" +
                                                           std::to_string(column + 1) + ": " + message);
    }
    std::string text;

private:
    std::string m_file;
};

// libprotobuf's own messages go to the shell's log, not only to stderr.
void RouteProtobufLog() {
    // The log handler is global to libprotobuf, so it is installed once per process, however many
    // Lua VMs open the module.
    static std::once_flag once;
    std::call_once(once, [] {
        google::protobuf::SetLogHandler([](google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
            // Errors and fatal messages are logged as errors; information and warnings both become
            // warnings.
            engine::Log::Write(level >= google::protobuf::LOGLEVEL_ERROR ? engine::LogLevel::eError : engine::LogLevel::eWarning,
                               "libprotobuf: " + message + " (" + file + ":" + std::to_string(line) + ")");
        });
    });
}

// .proto source compiled at run time (libprotobuf's parser; no import resolution): true, or
// false and the reason.
int LoadProto(lua_State* L) {
    namespace gp = google::protobuf;
    // Parses the text into a file descriptor, wraps that in a FileDescriptorSet and serializes it,
    // so that source text goes through the same schema load as a compiled file.
    std::string source = CheckString(L, 1, "source text");
    // The counter is shared by the whole process and advances just for sources without a name: the
    // first becomes loadproto_1.proto, the next loadproto_2.proto.
    static int counter = 0;
    std::string name = lua_isstring(L, 2) ? lua_tostring(L, 2) : "loadproto_" + std::to_string(++counter) + ".proto";
    // The stream reads from source without copying it, so source has to stay unchanged until
    // parsing is over.
    gp::io::ArrayInputStream input(source.data(), int(source.size()));
    ParseErrors errors(name);
    gp::io::Tokenizer tokenizer(&input, &errors);
    gp::compiler::Parser parser;
    parser.RecordErrorsTo(&errors);
    gp::FileDescriptorSet set;
    gp::FileDescriptorProto* file = set.add_file();
    std::string failure;
    // Both signs are tested, since the tokenizer can record an error although Parse returns true.
    // The leading space in " cannot parse" is there because the message is put together as name,
    // colon, failure.
    if (!parser.Parse(&tokenizer, file) || !errors.text.empty()) failure = errors.text.empty() ? " cannot parse" : errors.text;
    // a message or enum name that is defined nowhere is an error of the source
    if (failure.empty()) {
        file->set_name(name);
        std::string bytes = set.SerializeAsString();
        Vm& vm = VmOf(L);
        std::string reason;
        PushLoad(L, vm, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reason);
        // The stack now ends in the success flag and the offset, so -2 is the flag.
        if (!lua_toboolean(L, -2)) {
            failure = reason;
            lua_pop(L, 2);
        } else {
            lua_pop(L, 1);  // the offset
            // unresolved names of this file
            State& st = CurrentState(L, vm);
            // Just the first undefined name is kept. If there is none, the true left by PushLoad
            // is still on top and serves as the single result.
            std::string missing;
            for (const Type* t : st.schema.Types())
                for (const Field& f : t->layout->fields)
                    if (t->bDefined && f.type && !f.type->bDefined && missing.empty()) missing = f.typeName;
            if (missing.empty()) return 1;
            lua_pop(L, 1);
            failure = " type " + missing + " is not defined";
        }
    }
    lua_pushboolean(L, 0);
    // Joins to "a.proto:3:5: ..." for a syntax error and to "a.proto: type X is not defined" for
    // an open name.
    std::string message = name + ":" + failure;
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

// The shared output buffer; a fresh one when it is taken (a nested call, or an earlier call
// that ended in an error).
Buf& SharedBuffer(lua_State* L, Vm& vm) {
    // Replacing the registry entry does not endanger a buffer that an outer call is filling,
    // because that call keeps its own reference on its stack.
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.bufRef);
    Buf* b = TestBuffer(L, -1);
    // busy is still set after an encode that ended in a Lua error, since the jump skipped the line
    // that resets it. Such a buffer is left to the collector.
    if (!b || b->busy) {
        lua_pop(L, 1);
        lua_getfield(L, LUA_REGISTRYINDEX, "pb.buffer.new");
        lua_call(L, 0, 1);
        // A second reference is pushed because lua_rawseti consumes one, and the other must stay
        // on the stack for the caller.
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_REGISTRYINDEX, vm.bufRef);
        b = TestBuffer(L, -1);
    }
    return *b;  // stays on the stack while in use
}

// pb.encode(type, table [, buffer]). With a buffer as third argument the message goes into it and
// the buffer itself is returned; otherwise the bytes pass through the shared buffer and come back
// as a string.
int Encode(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    Type* t = CheckType(L, vm, st, 1);
    // Keeps the state's userdata on the stack during the run. A hook may switch to another state,
    // and the old one could then be collected while st still refers to it.
    if (vm.opt.bEncodeHooks) PushCurrentState(L, vm);
    if (Buf* target = TestBuffer(L, 3)) {
        EncodeTable(L, vm, st, t, 2, *target);
        lua_pushvalue(L, 3);
        return 1;
    }
    Buf& b = SharedBuffer(L, vm);
    // Set before the encode starts, because a hook can call pb.encode again; the nested call then
    // sees the flag and takes a buffer of its own.
    b.busy = true;
    b.len = 0;
    EncodeTable(L, vm, st, t, 2, b);
    lua_pushlstring(L, b.data, b.len);
    b.busy = false;
    // The limit is 4 MiB: a capacity of 4194304 bytes is kept, one byte more is freed. The result
    // has already been copied into a Lua string, and the null data and zero capacity let the next
    // encode start afresh.
    if (b.cap > (size_t(1) << 22)) {  // a one-off large message: give the memory back
        std::free(b.data);
        b.data = nullptr;
        b.cap = 0;
    }
    return 1;
}

int Decode(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    Type* t = CheckType(L, vm, st, 1);
    size_t n = 0;
    // Missing or nil data counts as an empty message, with n left at 0.
    const char* data = lua_isnoneornil(L, 2) ? "" : ToBytes(L, 2, &n);
    if (!data) ArgError(L, 2, lua_pushfstring(L, "string/buffer/slice expected, got %s", luaL_typename(L, 2)));
    // A table as third argument is the target of the decode; 0 stands for no such table.
    int into = lua_istable(L, 3) ? 3 : 0;
    if (vm.opt.bHooks) PushCurrentState(L, vm);
    DecodeBytes(L, vm, st, t, reinterpret_cast<const uint8_t*>(data), n, into);
    return 1;
}

// Clears the whole schema, one type or one field, depending on the number of arguments. The schema
// hands back the Lua references of what it dropped, and they are released here afterwards.
int Clear(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    std::vector<int> refs;
    if (lua_isnoneornil(L, 1)) {
        // The flag tells the schema that an encode or decode is still running on this state.
        st.schema.ClearAll(st.running > 0, refs);
    } else if (lua_isnoneornil(L, 2)) {
        std::string name = CheckString(L, 1, "type name");
        st.schema.Clear(name, refs);
    } else {  // pb.clear(type, field): that one field
        st.schema.ClearField(CheckString(L, 1, "type name"), CheckString(L, 2, "field name"));
    }
    ReleaseRefs(L, refs);
    if (st.running == 0) st.schema.ReleaseRetired();
    return 0;
}

// The enum test comes first, then map entries, so a map's generated entry type is called "map" and
// not "message".
const char* TypeKind(const Type* t) { return t->bEnum ? "enum" : t->bMapEntry ? "map" : "message"; }

// Returns the number of values pushed, which serves TypeInfo as its result count and Types as the
// row width.
int PushTypeInfo(lua_State* L, const Type* t) {
    lua_pushlstring(L, t->name.data(), t->name.size());
    lua_pushlstring(L, t->basename.data(), t->basename.size());
    lua_pushstring(L, TypeKind(t));
    return 3;
}

// Iterates over a table of rows {a, b, c, ...}: returns the row's values. Like the module's, it
// goes on after the row whose first value is its second argument (nil: from the start), so a
// name it does not know ends the iteration.
int RowIterator(lua_State* L) {
    // Upvalue 1 is the table of rows, upvalue 2 the index of the row returned last. In a for loop
    // the first call gets nil and returns row 1; the next gets row 1's first value, finds it at
    // index 1 and returns row 2.
    int i = int(lua_tointeger(L, lua_upvalueindex(2)));
    lua_settop(L, 2);
    if (lua_isnil(L, 2)) {
        i = 0;
    } else {
        lua_rawgeti(L, lua_upvalueindex(1), i);  // usually the row returned last
        // Comparing with the last row first saves the search in an ordinary loop, and lets rows
        // with equal first values be passed one by one. A search from the top would go back to the
        // first of them.
        bool last = lua_istable(L, -1) && (lua_rawgeti(L, -1, 1), lua_rawequal(L, -1, 2));
        lua_settop(L, 2);
        if (!last) {
            // The caller named some other row, so all rows are searched for it; -1 marks that none
            // was found.
            i = -1;
            for (int k = 1;; ++k) {
                lua_rawgeti(L, lua_upvalueindex(1), k);
                if (!lua_istable(L, -1)) break;
                lua_rawgeti(L, -1, 1);
                bool same = lua_rawequal(L, -1, 2) != 0;
                lua_settop(L, 2);
                if (same) {
                    i = k;
                    break;
                }
            }
            lua_settop(L, 2);
            if (i < 0) return 0;
        }
    }
    ++i;
    lua_pushinteger(L, i);
    lua_replace(L, lua_upvalueindex(2));
    lua_rawgeti(L, lua_upvalueindex(1), i);
    if (lua_isnil(L, -1)) return 0;
    int row = lua_gettop(L);
    // The width is stored as "n" because a row can contain nil, such as a field without a default,
    // and Lua's length operator is unreliable for a table with holes.
    lua_getfield(L, row, "n");
    int n = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    for (int k = 1; k <= n; ++k) lua_rawgeti(L, row, k);
    return n;
}

// Ends a row of n values pushed after the rows table (at rows) and appends it.
void AddRow(lua_State* L, int rows, int n) {
    // For two values the stack goes from a b to a b t, and lua_insert makes it t a b. Then b is
    // stored at 2 and a at 1, counting down because the last value is on top.
    lua_createtable(L, n, 1);
    lua_insert(L, -(n + 1));
    for (int k = n; k >= 1; --k) lua_rawseti(L, -(k + 1), k);
    lua_pushinteger(L, n);
    lua_setfield(L, -2, "n");
    lua_rawseti(L, rows, int(lua_objlen(L, rows)) + 1);
}

// Each call makes a closure with its own rows and position, so two loops do not disturb each
// other, and a schema loaded during a loop does not change what it lists.
int ReturnIterator(lua_State* L, int rows) {
    lua_pushvalue(L, rows);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, RowIterator, 2);
    return 1;
}

int Types(lua_State* L) {
    State& st = CurrentState(L, VmOf(L));
    lua_newtable(L);
    int rows = lua_gettop(L);
    // Types known only because a field refers to them, without a definition so far, are left out.
    for (const Type* t : st.schema.Types())
        if (t->bDefined) AddRow(L, rows, PushTypeInfo(L, t));
    return ReturnIterator(L, rows);
}

// Returns name, base name and kind, or a single nil if the schema does not know the name.
int TypeInfo(lua_State* L) {
    State& st = CurrentState(L, VmOf(L));
    std::string name = CheckString(L, 1, "type name");
    const Type* t = st.schema.Find(name);
    if (!t) {
        lua_pushnil(L);
        return 1;
    }
    return PushTypeInfo(L, t);
}

// The numbers are those of protobuf's descriptor labels: 2 is required, 3 repeated, and anything
// else is shown as optional.
const char* Label(const Field& f) {
    if (f.label == 3) return f.bPacked ? "packed" : "repeated";
    return f.label == 2 ? "required" : "optional";
}

// Pushes name, number, type, default text or nil, and label, which makes five values; a member of
// a oneof adds the oneof's name and index for seven. The return value tells the caller which it
// was.
int PushFieldInfo(lua_State* L, const Type* t, const Field& f) {
    lua_pushstring(L, f.name.c_str());
    lua_pushinteger(L, f.number);
    // Fields of a message or enum type show that type's name, others the name of their scalar
    // kind.
    if (f.type) lua_pushstring(L, f.typeName.c_str());
    else lua_pushstring(L, KindName(f.kind));
    if (f.bHasDefault) lua_pushlstring(L, f.defaultText.data(), f.defaultText.size());
    else lua_pushnil(L);
    lua_pushstring(L, Label(f));
    if (f.oneof >= 0) {
        lua_pushstring(L, t->layout->oneofs[size_t(f.oneof)].name.c_str());
        // Indexes count from 0 in C++ and from 1 in Lua, so the first oneof is given as 1.
        lua_pushinteger(L, f.oneof + 1);
        return 7;
    }
    return 5;
}

int Fields(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    const Type* t = st.schema.Find(CheckString(L, 1, "type name"));
    if (!t) {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    int rows = lua_gettop(L);
    // An enum yields rows of name and number, while a message yields the wider rows of
    // PushFieldInfo.
    if (t->bEnum) {
        for (const EnumValue& v : t->layout->values) {
            lua_pushstring(L, v.name.c_str());
            lua_pushinteger(L, v.number);
            AddRow(L, rows, 2);
        }
    } else {
        for (const Field& f : t->layout->fields) AddRow(L, rows, PushFieldInfo(L, t, f));
    }
    return ReturnIterator(L, rows);
}

// pb.field(type, name or number)
int FieldInfo(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    const Type* t = st.schema.Find(CheckString(L, 1, "type name"));
    if (!t) {
        lua_pushnil(L);
        return 1;
    }
    // Tests the actual type, so the string "5" is looked up as a name and not as field number 5.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        double n = lua_tonumber(L, 2);
        if (t->bEnum) {
            // The cast drops a fraction, so 2.7 finds the value numbered 2.
            if (const EnumValue* v = t->ValueByNumber(int32_t(n))) {
                lua_pushstring(L, v->name.c_str());
                lua_pushinteger(L, v->number);
                return 2;
            }
        } else if (n >= 1 && n <= 0x1fffffff) {
            if (const Field* f = t->FieldByNumber(uint32_t(n))) return PushFieldInfo(L, t, *f);
        }
        lua_pushnil(L);
        return 1;
    }
    std::string name = CheckString(L, 2, "field name or number");
    if (t->bEnum) {
        if (const EnumValue* v = t->ValueByName(name)) {
            lua_pushstring(L, v->name.c_str());
            lua_pushinteger(L, v->number);
            return 2;
        }
    } else if (const Field* f = t->FieldByName(name)) {
        return PushFieldInfo(L, t, *f);
    }
    lua_pushnil(L);
    return 1;
}

// Translates in both directions: a number gives the value's name, a name gives its number, and
// what the enum does not contain gives nil. A type that is unknown or not an enum gives nil as
// well.
int Enum(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    std::string name = CheckString(L, 1, "enum type name");
    const Type* t = st.schema.Find(name);
    if (!t || !t->bEnum) {
        lua_pushnil(L);
        return 1;
    }
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const EnumValue* v = t->ValueByNumber(int32_t(lua_tonumber(L, 2)));
        if (v) lua_pushstring(L, v->name.c_str());
        else lua_pushnil(L);
    } else {
        const EnumValue* v = t->ValueByName(CheckString(L, 2, "enum value name or number"));
        if (v) lua_pushinteger(L, v->number);
        else lua_pushnil(L);
    }
    return 1;
}

// The pack/unpack format character of a field type ("int32" -> "i", a wire type name as
// "varint" -> "v"), the type name of a format character ("i" -> "int32"), "message" for the name
// of a message type and "v" for an enum type; "!" for anything else.
int TypeFmt(lua_State* L) {
    // Format characters are case-sensitive: 'i' is int32 and 'I' is int64.
    static const struct {
        const char* name;
        char fmt;
    } kTypes[] = {{"double", 'F'},  {"float", 'f'},    {"int64", 'I'},    {"uint64", 'U'},   {"int32", 'i'},
                  {"fixed64", 'X'}, {"fixed32", 'x'},  {"bool", 'b'},     {"string", 't'},   {"group", 'g'},
                  {"message", 'S'}, {"bytes", 's'},    {"uint32", 'u'},   {"enum", 'v'},     {"sfixed32", 'y'},
                  {"sfixed64", 'Y'}, {"sint32", 'j'},  {"sint64", 'J'}};
    static const struct {
        const char* name;
        char fmt;
    } kWires[] = {{"varint", 'v'}, {"64bit", 'q'}, {"bytes", 's'}, {"gstart", '!'}, {"gend", '!'}, {"32bit", 'd'}};
    std::string name = CheckString(L, 1, "type name");
    // A single character is tried as a format first. If it matches none, the search goes on, so a
    // message type with a one-letter name can still be found.
    if (name.size() == 1) {
        for (auto& m : kTypes)
            if (name[0] == m.fmt) {
                lua_pushstring(L, m.name);
                return 1;
            }
    }
    for (auto& m : kWires)
        if (name == m.name) {
            // fmt is a lone char without a terminating zero, hence the explicit length of 1.
            lua_pushlstring(L, &m.fmt, 1);
            return 1;
        }
    for (auto& m : kTypes)
        if (name == m.name) {
            lua_pushlstring(L, &m.fmt, 1);
            return 1;
        }
    if (const Type* t = CurrentState(L, VmOf(L)).schema.Find(name)) {
        lua_pushstring(L, t->bEnum ? "v" : "message");
        return 1;
    }
    lua_pushstring(L, "!");
    return 1;
}

// Marks the reference as empty with -2, Lua's LUA_NOREF, so that releasing it again does nothing.
void Unref(lua_State* L, int& ref) {
    if (ref >= 0) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ref = -2;
}

// Computed defaults follow the enum and int64 options; they are computed again after a change.
void DropComputedDefaults(lua_State* L, State& st) {
    // A table given by the script through pb.defaults survives; the computed ones and every cached
    // metatable go.
    for (Type* t : st.schema.Types()) {
        if (!t->bUserDefaults) Unref(L, t->defaultsRef);
        Unref(L, t->metaRef);
    }
}

int Defaults(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    std::string name = CheckString(L, 1, "type name");
    // The arguments are counted before anything is pushed. pb.defaults(name) only reads, while
    // pb.defaults(name, nil) has two arguments and removes the setting.
    bool set = lua_gettop(L) >= 2;
    if (set && !lua_isnil(L, 2) && !lua_istable(L, 2)) throw PbError(std::string("table expected, got ") + luaL_typename(L, 2));
    if (name == "*arr") name = "*array";  // the module's own tests spell it so
    if (name == "*map" || name == "*array") {
        int& ref = name == "*map" ? st.mapMetaRef : st.arrayMetaRef;
        // The old value is pushed before it is replaced, as it is the function's result.
        if (ref >= 0) lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        else lua_pushnil(L);
        if (set) {
            int old = ref;
            // The field is emptied before luaL_ref, which can raise an error when memory runs out,
            // so that it does not go on naming a reference about to be freed.
            ref = -2;
            if (lua_istable(L, 2)) {
                lua_pushvalue(L, 2);
                ref = luaL_ref(L, LUA_REGISTRYINDEX);
            }
            if (old >= 0) luaL_unref(L, LUA_REGISTRYINDEX, old);
        }
        return 1;
    }
    Type* t = st.schema.Find(name);
    if (!t) ArgError(L, 1, "type not found");
    if (t->bEnum) throw PbError("'" + Quoted(name) + "' is an enum type");
    // Pushes the defaults in force until now as the result; the replacement below does not affect
    // the table already on the stack.
    PushDefaults(L, vm, st, t);
    if (set) {
        Unref(L, t->defaultsRef);
        Unref(L, t->metaRef);
        // With nil the flag turns false and no reference is stored, so the type is back to
        // computed defaults.
        t->bUserDefaults = lua_istable(L, 2);
        if (t->bUserDefaults) {
            lua_pushvalue(L, 2);
            t->defaultsRef = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    }
    return 1;
}

// Reads or replaces a type's decode or encode hook and returns the previous one. The old hook is
// pushed before arguments are counted: pb.hook("T") leaves two values and only reads, while
// pb.hook("T", nil) leaves three and removes the hook.
int SetHook(lua_State* L, bool encode) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    Type* t = st.schema.Find(CheckString(L, 1, "type name"));
    if (!t) ArgError(L, 1, "type not found");
    int& ref = encode ? t->encodeHookRef : t->hookRef;
    if (ref >= 0) lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    else lua_pushnil(L);
    if (lua_gettop(L) >= 3) {  // (type, hook or nil, old)
        if (!lua_isnil(L, 2) && !lua_isfunction(L, 2)) throw PbError(std::string("function expected, got ") + luaL_typename(L, 2));
        int old = ref;
        ref = -2;
        if (lua_isfunction(L, 2)) {
            lua_pushvalue(L, 2);
            ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        if (old >= 0) luaL_unref(L, LUA_REGISTRYINDEX, old);
    }
    return 1;
}
int Hook(lua_State* L) { return SetHook(L, false); }
int EncodeHookFn(lua_State* L) { return SetHook(L, true); }

int Option(lua_State* L) {
    Vm& vm = VmOf(L);
    std::string name = CheckString(L, 1, "option name");
    Options& o = vm.opt;
    // Set by the options that change how enum and int64 values look in Lua, since default tables
    // computed earlier would still hold the old form.
    bool valuesChange = false;
    if (name == "enum_as_name") o.bEnumAsName = true, valuesChange = true;
    else if (name == "enum_as_value") o.bEnumAsName = false, valuesChange = true;
    else if (name == "int64_as_number") o.int64Mode = 0, valuesChange = true;
    else if (name == "int64_as_string") o.int64Mode = 1, valuesChange = true;
    else if (name == "int64_as_hexstring") o.int64Mode = 2, valuesChange = true;
    else if (name == "auto_default_values") o.defaults = 0;
    else if (name == "no_default_values") o.defaults = 1;
    else if (name == "use_default_values") o.defaults = 2;
    else if (name == "use_default_metatable") o.defaults = 3;
    else if (name == "enable_hooks") o.bHooks = true;
    else if (name == "disable_hooks") o.bHooks = false;
    else if (name == "enable_enchooks") o.bEncodeHooks = true;
    else if (name == "disable_enchooks") o.bEncodeHooks = false;
    else if (name == "encode_default_values") o.bEncodeDefaults = true;
    else if (name == "no_encode_default_values") o.bEncodeDefaults = false;
    else if (name == "decode_default_array") o.bDecodeDefaultArray = true;
    else if (name == "no_decode_default_array") o.bDecodeDefaultArray = false;
    else if (name == "decode_default_message") o.bDecodeDefaultMessage = true;
    else if (name == "no_decode_default_message") o.bDecodeDefaultMessage = false;
    else if (name == "strict_values") o.bStrict = true;
    else if (name == "no_strict_values") o.bStrict = false;
    else if (name == "encode_order" || name == "no_encode_order") {
        // fields are always encoded in field-number order
    } else {
        throw PbError("invalid option '" + Quoted(name) + "'");
    }
    if (valuesChange) DropComputedDefaults(L, CurrentState(L, vm));
    // Gives the option's name back as the result.
    lua_pushvalue(L, 1);
    return 1;
}

// The old state is pushed before the count is taken: pb.state() then has one value and only reads,
// pb.state(s) has two and sets.
int StateFn(lua_State* L) {
    Vm& vm = VmOf(L);
    if (vm.current) lua_rawgeti(L, LUA_REGISTRYINDEX, vm.stateRef);
    else lua_pushnil(L);
    if (lua_gettop(L) < 2) {
        // Reading creates the state if there is none so far, so a script gets nil here only as the
        // previous state when it sets one.
        if (!vm.current) {
            lua_pop(L, 1);
            CurrentState(L, vm);
            lua_rawgeti(L, LUA_REGISTRYINDEX, vm.stateRef);
        }
        return 1;
    }
    // (new state or nil, old)
    if (lua_isnil(L, 1)) {
        // With nil the pointer and the registry slot are emptied together; the next CurrentState
        // call builds a fresh state. The old one lives on as long as the script keeps the result.
        vm.current = nullptr;
        lua_pushnil(L);
        lua_rawseti(L, LUA_REGISTRYINDEX, vm.stateRef);
        return 1;
    }
    auto* box = static_cast<StateBox*>(luaL_checkudata(L, 1, kStateMeta));
    if (!box->s) throw PbError("the state was released");
    // The pointer and the registry slot must name the same state. If the slot held another, the
    // collector could delete the one in vm.current.
    vm.current = box->s;
    lua_pushvalue(L, 1);
    lua_rawseti(L, LUA_REGISTRYINDEX, vm.stateRef);
    return 1;
}

// Tells a format string from a mistyped type name. Callers look for a type first, so a type named
// "b" wins over the format; an empty string is no format.
bool IsFormat(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!std::strchr("vdqscbfFijuxyIJUXYtS()#@*+ ", *s)) return false;
    return true;
}

// pb.pack(type, [buffer,] ...): a message of the values of its fields in field-number order
// (appended to the buffer, which is returned, when one is given). The type's own encode hook
// is not run, as in the module. A format string instead of a type packs like pb.buffer.pack.
int Pack(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    const char* name = luaL_checkstring(L, 1);
    Type* t = st.schema.Find(name);
    if (!t && IsFormat(name)) {  // a temporary buffer, collected with the call: nothing leaks on errors
        lua_getfield(L, LUA_REGISTRYINDEX, "pb.buffer.new");
        lua_call(L, 0, 1);
        Buf* b = TestBuffer(L, -1);
        // A negative result means failure, with the error value on top of the stack for lua_error.
        if (PackFormat(L, *b, name, 2) < 0) return lua_error(L);
        lua_pushlstring(L, b->data ? b->data : "", b->len);
        return 1;
    }
    if (!t) {
        char q[160];
        ArgError(L, 1, lua_pushfstring(L, "type '%s' does not exists", Escape(name, std::strlen(name), q, sizeof q)));
    }
    Buf* target = TestBuffer(L, 2);
    // A buffer as second argument shifts the values by one place.
    int first = target ? 3 : 2;
    int args = lua_gettop(L);
    const auto& fields = t->layout->fields;
    lua_createtable(L, 0, int(fields.size()));
    int tbl = lua_gettop(L);
    // Values are paired with fields by position: with fields a, b and c, pb.pack(type, 5, 6) sets
    // a and b and leaves c out. Values beyond the last field are ignored, and args was counted
    // before the table was pushed.
    for (size_t i = 0; i < fields.size() && int(i) + first <= args; ++i) {
        // The field's name is fetched from the table of interned keys by its index, which avoids
        // making the Lua string again for each call.
        lua_rawgeti(L, LUA_REGISTRYINDEX, vm.keysRef);
        lua_rawgeti(L, -1, fields[i].key);
        lua_pushvalue(L, int(i) + first);
        lua_rawset(L, tbl);
        lua_pop(L, 1);
    }
    if (vm.opt.bEncodeHooks) PushCurrentState(L, vm);
    if (target) {
        EncodeTable(L, vm, st, t, tbl, *target, first, first);
        lua_pushvalue(L, 2);
        return 1;
    }
    Buf& shared = SharedBuffer(L, vm);
    shared.busy = true;
    shared.len = 0;
    EncodeTable(L, vm, st, t, tbl, shared, first, first);
    // The bytes are copied into a Lua string before busy is reset, after which another call may
    // overwrite the buffer.
    lua_pushlstring(L, shared.data, shared.len);
    shared.busy = false;
    return 1;
}

// pb.unpack(type, data): the values of the message's fields in field-number order (also with
// the data first, as the module's reference writes it). Under defaults, an absent message,
// repeated message or map field gives an empty message of its type, as the module does; the
// type's own decode hook is not run. A format string instead of a type: pb.unpack(fmt, data, ...)
// unpacks like pb.slice.unpack.
int Unpack(lua_State* L) {
    Vm& vm = VmOf(L);
    State& st = CurrentState(L, vm);
    int typeArg = 1, dataArg = 2;
    // The first argument is tried as the type before the second, so it wins if both happen to be
    // type names.
    Type* t = lua_type(L, 1) == LUA_TSTRING ? st.schema.Find(lua_tostring(L, 1)) : nullptr;
    if (!t && lua_type(L, 2) == LUA_TSTRING && (t = st.schema.Find(lua_tostring(L, 2)))) typeArg = 2, dataArg = 1;
    if (!t) {
        const char* name = luaL_checkstring(L, 1);
        size_t n = 0;
        const char* data = ToBytes(L, 2, &n);
        if (IsFormat(name) && data) {
            size_t pos = 0;
            int r = UnpackFormat(L, data, n, &pos, name, 3);
            return r < 0 ? lua_error(L) : r;
        }
        char q[160];
        ArgError(L, 1, lua_pushfstring(L, "type '%s' does not exists", Escape(name, std::strlen(name), q, sizeof q)));
    }
    size_t n = 0;
    const char* data = ToBytes(L, dataArg, &n);
    if (!data) ArgError(L, dataArg, lua_pushfstring(L, "string/buffer/slice expected, got %s", luaL_typename(L, dataArg)));
    (void)typeArg;
    lua_pushvalue(L, dataArg);  // keeps the bytes alive
    if (vm.opt.bHooks) PushCurrentState(L, vm);
    DecodeBytes(L, vm, st, t, reinterpret_cast<const uint8_t*>(data), n, 0, false);
    int tbl = lua_gettop(L);
    const auto& fields = t->layout->fields;
    // Each field leaves one value on the stack, and Lua guarantees a C function just 20 free
    // slots, so room for all of them is reserved first.
    if (!lua_checkstack(L, int(fields.size()) + 8)) return luaL_error(L, "pb: too many fields to unpack");
    bool defaults = DefaultsApply(vm, t);
    for (const Field& f : fields) {
        // Each pass must leave exactly one value behind, since the result count is the number of
        // fields.
        lua_getfield(L, tbl, f.name.c_str());
        if (!defaults || f.kind != kMessage || !f.type || !f.type->bDefined) continue;
        bool empty = lua_isnil(L, -1);
        if (!empty && f.label == 3 && lua_istable(L, -1)) {
            // lua_next from nil tests for an empty table: if empty it consumes the key and pushes
            // nothing, otherwise it leaves a key and a value, which are popped.
            lua_pushnil(L);
            empty = lua_next(L, -2) == 0;
            if (!empty) lua_pop(L, 2);
        }
        if (!empty) continue;
        // The nil or empty table is removed first, so that the decoded empty message takes its
        // place.
        lua_pop(L, 1);
        DecodeBytes(L, vm, st, f.type, reinterpret_cast<const uint8_t*>(""), 0, 0);
    }
    return int(fields.size());
}

int ToHex(lua_State* L) {
    size_t n = 0;
    const char* s = ToBytes(L, 1, &n);
    if (!s) throw PbError(std::string("bytes expected, got ") + luaL_typename(L, 1));
    size_t from, to;
    // The optional range arguments from index 2 on become a half-open byte range, so its length is
    // to - from.
    ByteRange(L, 2, n, from, to);
    PushHex(L, s + from, to - from);
    return 1;
}

int FromHex(lua_State* L) {
    std::string hex = CheckString(L, 1, "hex text");
    std::string out;
    // Holds the first digit of a pair, or -1 between pairs. For "4B", '4' sets it to 4 and 'B'
    // completes 4 * 16 + 11 = 75. White space does not reset it, so "4 B" gives the same byte.
    int half = -1;
    for (char c : hex) {
        int v;
        // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so one range
        // check covers both.
        if (c >= '0' && c <= '9') v = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') v = (c | 0x20) - 'a' + 10;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        else throw PbError(std::string("invalid hex digit '") + c + "'");
        if (half < 0) half = v;
        else {
            out += char(half * 16 + v);
            half = -1;
        }
    }
    // A digit left over, as in "4B4", is an error and not half a byte.
    if (half >= 0) throw PbError("odd number of hex digits");
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// Copies the bytes of a string, buffer or slice, or a range of them, into a new Lua string.
int Result(lua_State* L) {
    size_t n = 0;
    const char* s = ToBytes(L, 1, &n);
    if (!s) throw PbError(std::string("bytes expected, got ") + luaL_typename(L, 1));
    size_t from, to;
    ByteRange(L, 2, n, from, to);
    lua_pushlstring(L, s + from, to - from);
    return 1;
}

// The Vm was built by placement new inside the userdata, so just its destructor is run here; Lua
// frees the memory.
int VmGc(lua_State* L) {
    static_cast<Vm*>(lua_touserdata(L, 1))->~Vm();
    return 0;
}

}  // namespace

// Gives each distinct string a fixed index into the table at keysRef. That table keeps the string
// alive, so the address handed out stays valid as long as the entry does. It works on the member
// L, which must be set to the running Lua state beforehand, as CurrentState does.
int Vm::Intern(std::string_view s, const char** address) {
    auto it = m_keys.find(std::string(s));
    int idx;
    lua_rawgeti(L, LUA_REGISTRYINDEX, keysRef);
    if (it != m_keys.end()) {
        idx = it->second;
    } else {
        idx = m_next++;
        lua_pushlstring(L, s.data(), s.size());
        lua_rawseti(L, -2, idx);
        m_keys.emplace(std::string(s), idx);
    }
    if (address) {
        lua_rawgeti(L, -1, idx);
        *address = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return idx;
}

State& CurrentState(lua_State* L, Vm& vm) {
    // Refreshed on each call, because successive calls can come from different coroutines.
    vm.L = L;
    if (!vm.current) {
        vm.current = NewState(L, vm);
        // Stores the userdata that NewState left on the stack, which keeps the new state from
        // being collected.
        lua_rawseti(L, LUA_REGISTRYINDEX, vm.stateRef);
    }
    return *vm.current;
}

void PushCurrentState(lua_State* L, Vm& vm) { lua_rawgeti(L, LUA_REGISTRYINDEX, vm.stateRef); }

// Finds the type named by the argument at idx, or raises an argument error. The last successful
// lookup is cached by the address of the Lua string, so encoding the same type repeatedly avoids a
// search of the schema.
Type* CheckType(lua_State* L, Vm& vm, State& st, int idx) {
    size_t n = 0;
    const char* s = lua_type(L, idx) == LUA_TSTRING ? lua_tolstring(L, idx, &n) : nullptr;
    if (!s) ArgError(L, idx, lua_pushfstring(L, "string expected, got %s", luaL_typename(L, idx)));
    // The generation is compared before cacheType is touched, since a schema change may have freed
    // that type.
    if (s == st.cacheName && n == st.cacheLen && st.cacheGeneration == st.schema.Generation()) {
        // the same address may hold another string once the first was collected: compare
        const std::string& full = st.cacheType->name;
        // Stored names begin with a dot that the script may leave out. "a.B" has length 3 and is
        // compared with ".a.B" from offset 1, ".a.B" has length 4 and is compared from offset 0.
        bool dotted = n > 0 && s[0] == '.';
        if (full.size() == n + (dotted ? 0 : 1) && std::memcmp(full.data() + (dotted ? 0 : 1), s, n) == 0) return st.cacheType;
    }
    Type* t = st.schema.Find(std::string_view(s, n));
    if (!t) {
        char q[160];
        ArgError(L, idx, lua_pushfstring(L, "type '%s' does not exists", Escape(s, n, q, sizeof q)));
    }
    st.cacheName = s;
    st.cacheLen = n;
    st.cacheType = t;
    st.cacheGeneration = st.schema.Generation();
    return t;
}

}  // namespace kestrel::pb

// Builds the module: the context first, then the pb functions that hold it, then the low-level
// modules, and last the table that lets a later open return the same ones. The function table also
// shows which entries need Guarded.
extern "C" int luaopen_pb(lua_State* L) {
    using namespace kestrel::pb;
    static const luaL_Reg kFunctions[] = {
        {"load", Guarded<Load>},
        {"loadfile", Guarded<LoadFile>},
        {"loadproto", Guarded<LoadProto>},
        {"encode", Encode},
        {"decode", Decode},
        {"clear", Guarded<Clear>},
        {"types", Guarded<Types>},
        {"type", Guarded<TypeInfo>},
        {"fields", Guarded<Fields>},
        {"field", Guarded<FieldInfo>},
        {"enum", Guarded<Enum>},
        {"typefmt", Guarded<TypeFmt>},
        {"defaults", Guarded<Defaults>},
        {"hook", Guarded<Hook>},
        {"encode_hook", Guarded<EncodeHookFn>},
        {"option", Guarded<Option>},
        {"state", Guarded<StateFn>},
        {"pack", Pack},
        {"unpack", Unpack},
        {"tohex", Guarded<ToHex>},
        {"fromhex", Guarded<FromHex>},
        {"result", Guarded<Result>},
        {nullptr, nullptr},
    };
    // Opened before in this VM (require after package.loaded was cleared): the same modules,
    // with their state, go back into package.loaded.
    lua_getfield(L, LUA_REGISTRYINDEX, kModulesKey);
    // A new context here would lose the loaded schemas and the options, so the stored modules are
    // returned instead.
    if (lua_istable(L, -1)) {
        PublishModules(L, lua_gettop(L));
        lua_getfield(L, -1, "pb");
        return 1;
    }
    lua_pop(L, 1);
    RouteProtobufLog();
    lua_newtable(L);
    int module = lua_gettop(L);
    void* mem = lua_newuserdata(L, sizeof(Vm));
    // Constructed before the metatable is attached, so that VmGc does not run on raw memory.
    Vm* vm = new (mem) Vm();
    vm->L = L;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, VmGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    int vmIdx = lua_gettop(L);
    lua_newtable(L);
    vm->keysRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushnil(L);
    vm->stateRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // The false only holds the slot: SharedBuffer finds no buffer in it and creates the first one
    // on demand.
    lua_pushboolean(L, 0);
    vm->bufRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // A light userdata does not keep the context alive; the upvalues set below do that.
    lua_pushlightuserdata(L, vm);  // for the slice and buffer methods, which have no upvalue
    lua_setfield(L, LUA_REGISTRYINDEX, "pb.vm");
    // the VM context lives as long as any pb function: an upvalue of each
    for (const luaL_Reg* r = kFunctions; r->name; ++r) {
        lua_pushvalue(L, vmIdx);
        lua_pushcclosure(L, r->func, 1);
        lua_setfield(L, module, r->name);
    }
    // Drops the context's userdata from the stack, which is fine once the closures hold it.
    lua_settop(L, module);
    OpenLowLevel(L, module);
    lua_settop(L, module);
    lua_newtable(L);  // every module of pb, kept for the next open
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    for (const char* name : kModuleNames) {
        // The low-level modules are read from package.loaded, so OpenLowLevel has to run before
        // this loop.
        lua_getfield(L, -1, name);
        lua_setfield(L, -3, name);
    }
    lua_pop(L, 1);
    // Whatever package.loaded holds for "pb" while the module is still being opened is overwritten
    // with the real table.
    lua_pushvalue(L, module);
    lua_setfield(L, -2, "pb");
    lua_setfield(L, LUA_REGISTRYINDEX, kModulesKey);
    lua_getfield(L, LUA_REGISTRYINDEX, kModulesKey);
    PublishModules(L, lua_gettop(L));
    lua_settop(L, module);
    return 1;
}
