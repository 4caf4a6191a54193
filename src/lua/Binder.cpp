/*
 * Turns native callables into Lua closures stored in class tables, and routes calls and static
 * property access to them. A class builder creates or reopens a class table under its module,
 * keeps registry references to the tables its members go into, and passes each callable on to
 * AddFunction. There the first callable of a name is installed behind its own thunk; a second one
 * switches the name to Dispatch, which picks among the overloads of one shared FunctionSet.
 * Failures inside a bound call travel as C++ exceptions up to GuardedCall, which raises them as
 * Lua errors.
 */
#include "lua/Binder.h"

#include <cxxabi.h>

namespace kestrel::lua {

namespace {
// Runs only the destructor, which frees the overloads: the memory itself is a userdata block that
// Lua releases.
int FunctionSetGc(lua_State* L) {
    static_cast<FunctionSet*>(lua_touserdata(L, 1))->~FunctionSet();
    return 0;
}

// Class.X for a static property: call its getter.
int StaticIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (lua_isfunction(L, -1)) {
        lua_call(L, 0, 1);
        return 1;
    }
    // No getter under this key: returning no results makes the script read nil.
    return 0;
}

// Class.X = v: a static setter, a read-only error, or a plain field of the class table.
int StaticNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    // An entry in the setters table has three states: a function is the setter, false marks a
    // read-only property, and nil means no property was declared.
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    if (lua_isboolean(L, -1)) {
        const char* key = lua_tostring(L, 2);
        return luaL_error(L, "property '%s' of '%s' is read-only", key ? key : "?", lua_tostring(L, lua_upvalueindex(2)));
    }
    // With the nil gone, key and value are on top again for the raw set. It must be raw, as an
    // ordinary assignment would enter this __newindex again.
    lua_pop(L, 1);
    lua_rawset(L, 1);
    return 0;
}

// Leaves module table (or the globals) on the stack, creating module tables on the way.
void PushModule(lua_State* L, const char* module) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (!module || !*module) return;
    std::string path(module);
    size_t start = 0;
    // Each round replaces the parent table on the stack by its child, so one table is left at the
    // end. For "A.B" the first round finds the dot at 1 and enters A, the second starts at 2,
    // finds no dot, enters B and stops.
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        lua_getfield(L, -1, part.c_str());
        // Anything but a table under this name, nil included, is replaced by a new table.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, part.c_str());
        }
        lua_remove(L, -2);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}
}  // namespace

// Throws instead of raising a Lua error because the function's name is not known here;
// DescribeNativeError adds it from the FunctionSet.
void ThrowArgError(lua_State* L, int idx, const char* expected) {
    const char* got = luaL_typename(L, idx);
    // For a boxed object Lua's own type name would say only "userdata". Death is tested first, so
    // a destroyed object is reported as such and not by its class.
    if (Box* b = ToBox(L, idx)) got = b->IsDead() ? "destroyed object" : b->type->ScriptName();
    throw ArgError(idx, std::string(expected) + " expected, got " + got);
}

int FunctionSet::Invoke(lua_State* L) {
    // A single overload needs no search: its Call checks the arguments itself and names the one
    // that does not fit.
    if (overloads.size() == 1) return overloads[0]->Call(L);
    int n = lua_gettop(L);
    // The passes run from strict to loose: exact count with fitting types, then forms reading
    // their own arguments, then longer forms. Within a pass the form registered first wins. For a
    // method, n counts the object too.
    for (auto& o : overloads)
        if (o->Arity() == n && o->Matches(L)) return o->Call(L);
    for (auto& o : overloads)
        if (o->Arity() < 0) return o->Call(L);
    // Lua passes absent trailing arguments as nothing: a shorter call may still fit a longer form.
    for (auto& o : overloads)
        if (o->Arity() > n && o->Matches(L)) return o->Call(L);
    // The form with this many arguments reports which argument does not fit.
    for (auto& o : overloads)
        if (o->Arity() == n) return o->Call(L);
    throw std::runtime_error("no form of '" + name + "' takes these " + std::to_string(n) + " arguments");
}

const std::string* DescribeNativeError(const FunctionSet& set) {
    // A Lua error raised through the C API inside the call (LuaJIT unwinds with a foreign
    // exception) keeps unwinding as what it is.
    if (!abi::__cxa_current_exception_type()) return nullptr;
    // Must outlive the catch block, since GuardedCall pushes the text only after leaving it.
    static thread_local std::string message;
    // Rethrows the exception in flight to sort it by type. ArgError comes first because it is a
    // std::exception too, and the later handler would lose the argument index.
    try {
        throw;
    } catch (const ArgError& e) {
        message = "bad argument #" + std::to_string(e.index) + " to '" + set.name + "' (" + e.what() + ")";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "native error in '" + set.name + "'";
    }
    return &message;
}

int Dispatch(lua_State* L) {
    FunctionSet* set = CurrentSet(L);
    return GuardedCall(L, [&] { return set->Invoke(L); });
}

namespace {
// Only the address matters: it is a registry key that no string key can collide with.
char kFunctionSetKey;  // registry: the metatable of every FunctionSet userdata

// The FunctionSet behind a bound function at idx (a thunk or Dispatch closure), or null.
FunctionSet* BoundSet(lua_State* L, int idx) {
    if (!lua_iscfunction(L, idx) || !lua_getupvalue(L, idx, 1)) return nullptr;
    FunctionSet* set = nullptr;
    // The cast is made only when the upvalue carries the registered metatable, so C functions from
    // elsewhere with some userdata upvalue give null. At the comparison the stack holds the
    // userdata at -3, its metatable at -2 and the registered one at -1.
    if (lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1)) {
        lua_pushlightuserdata(L, &kFunctionSetKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_rawequal(L, -1, -2)) set = static_cast<FunctionSet*>(lua_touserdata(L, -3));
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return set;
}

void PushFunctionSetMetatable(lua_State* L) {
    lua_pushlightuserdata(L, &kFunctionSetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Made once per VM; both paths leave the metatable on the stack for the caller.
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, FunctionSetGc);
    lua_setfield(L, -2, "__gc");
    lua_pushlightuserdata(L, &kFunctionSetKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
}  // namespace

void AddFunction(lua_State* L, int tableIdx, const char* name, Bound callable) {
    // Pushes below would shift a relative index, so it is made absolute: with 5 values on the
    // stack, -1 becomes 5. Pseudo-indices such as the registry's stay as they are.
    if (tableIdx < 0 && tableIdx > LUA_REGISTRYINDEX) tableIdx = lua_gettop(L) + tableIdx + 1;
    lua_getfield(L, tableIdx, name);
    if (FunctionSet* set = BoundSet(L, -1)) {
        set->overloads.push_back(std::move(callable.callable));
        // A thunk runs just the callable it was made for, so it has to go once there are two. From
        // the third overload on, the name already holds Dispatch and adding to the set is enough.
        if (lua_tocfunction(L, -1) != Dispatch) {
            // A second overload: the name now dispatches among them, over the same set.
            lua_getupvalue(L, -1, 1);
            lua_pushcclosure(L, Dispatch, 1);
            lua_setfield(L, tableIdx, name);
        }
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    // Lua owns this block. The metatable is attached only after the constructor has run, so __gc
    // never meets raw memory.
    void* mem = lua_newuserdata(L, sizeof(FunctionSet));
    auto* set = new (mem) FunctionSet();
    set->name = name;
    set->overloads.push_back(std::move(callable.callable));
    PushFunctionSetMetatable(L);
    lua_setmetatable(L, -2);
    // The closure's upvalue keeps the set alive as long as the function is reachable.
    lua_pushcclosure(L, callable.thunk ? callable.thunk : Dispatch, 1);
    lua_setfield(L, tableIdx, name);
}

void AddReadOnly(lua_State* L, int settersIdx, const char* name) {
    if (settersIdx < 0 && settersIdx > LUA_REGISTRYINDEX) settersIdx = lua_gettop(L) + settersIdx + 1;
    // False and not nil, because a nil entry would look like an undeclared name. A setter added
    // later under the same name replaces the mark.
    lua_pushboolean(L, 0);
    lua_setfield(L, settersIdx, name);
}

namespace {
char kShellClassesKey;   // registry: script name -> class table of shell classes
char kEngineClassesKey;  // the same for the engine's classes

// Keyed by the bare name without its module: a later class of the same name and kind takes over
// the entry.
void RecordClass(lua_State* L, const char* name, bool bEngine) {  // the class table on top
    char* key = bEngine ? &kEngineClassesKey : &kShellClassesKey;
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlightuserdata(L, key);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}
}  // namespace

// Leaves the class table on the stack when true, and the stack as it was when false.
bool Binder::PushClass(lua_State* L, const std::string& name, bool bEngine) {
    lua_pushlightuserdata(L, bEngine ? &kEngineClassesKey : &kShellClassesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, name.c_str());
    lua_remove(L, -2);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

ClassBuilderBase::ClassBuilderBase(lua_State* L, const TypeInfo* type, const char* name, const char* module, bool bEngine) : m_L(L) {
    // Marks every table as absent first; Add, ReadOnly and the destructor rely on this to tell
    // which references exist.
    for (int& r : m_refs) r = LUA_NOREF;
    if (ApiRegistry* api = ApiRegistry::Current())
        m_api = &api->BeginClass(name, module ? module : "", type && type->base ? api->TypeName(type->base) : "", bEngine, !type);
    PushModule(L, module);
    lua_getfield(L, -1, name);
    // A class table that already exists is reused, so a second builder for the same name adds to
    // it.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);  // the class table
        lua_newtable(L);  // its metatable: static properties
        lua_newtable(L);  // static getters
        // The same table is stored under ".getters" and captured by StaticIndex, so getters added
        // later through the reference are seen by the closure.
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, ".getters");
        lua_pushcclosure(L, StaticIndex, 1);
        lua_setfield(L, -2, "__index");
        lua_newtable(L);  // static setters
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, ".setters");
        lua_pushstring(L, name);
        lua_pushcclosure(L, StaticNewIndex, 2);
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, name);
    }
    lua_remove(L, -2);  // the module
    RecordClass(L, name, bEngine);
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, ".getters");
    m_refs[eStaticGetters] = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, ".setters");
    m_refs[eStaticSetters] = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    // Takes the last value off the stack, leaving it balanced while the builder lives.
    m_refs[eClass] = luaL_ref(L, LUA_REGISTRYINDEX);

    // Without a native type the three instance references stay LUA_NOREF.
    if (type) {
        PushClassMetatable(L, type);
        lua_getfield(L, -1, ".members");
        m_refs[eMembers] = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getfield(L, -1, ".getters");
        m_refs[eGetters] = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getfield(L, -1, ".setters");
        m_refs[eSetters] = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pop(L, 1);
    }
}

// Drops only the builder's references; the class stays reachable through its module. The VM must
// still be open here.
ClassBuilderBase::~ClassBuilderBase() {
    for (int r : m_refs)
        if (r != LUA_NOREF) luaL_unref(m_L, LUA_REGISTRYINDEX, r);
}

void ClassBuilderBase::Record(Table t, const char* name, const Callable& c) {
    ApiForm form = c.Describe();
    const bool bInstance = t == eMembers || t == eGetters || t == eSetters;
    // A method taking the object and one integer describes itself with arity 2 and is recorded
    // with 1. Raw members report -1 and are left alone.
    if (bInstance && form.arity > 0) {  // the object itself is not an argument the script passes
        --form.arity;
        if (!form.params.empty()) form.params.erase(form.params.begin());
    }
    ApiRegistry& api = *ApiRegistry::Current();
    using K = ApiMember::Kind;
    switch (t) {
        case eClass: api.AddForm(*m_api, name, K::eFunction, std::move(form)); break;
        case eMembers: api.AddForm(*m_api, name, K::eMethod, std::move(form)); break;
        case eGetters: api.AddForm(*m_api, name, K::eProperty, std::move(form)); break;
        case eStaticGetters: api.AddForm(*m_api, name, K::eStaticProperty, std::move(form)); break;
        // With the object removed, the last parameter is the assigned value, whose type becomes
        // the property's setter type.
        case eSetters:
        case eStaticSetters:
            api.AddSetter(*m_api, name, t == eSetters ? K::eProperty : K::eStaticProperty,
                          form.params.empty() ? std::string("any") : form.params.back());
            break;
        default: break;
    }
}

void ClassBuilderBase::Declare(const char* name, std::initializer_list<const char*> forms) {
    std::vector<ApiForm> parsed;
    // All texts are parsed before the registry is touched, so a malformed one leaves the recorded
    // forms unchanged.
    for (const char* f : forms) parsed.push_back(ParseApiForm(f));
    ApiRegistry::Current()->DeclareForms(*m_api, name, std::move(parsed));
}

void ClassBuilderBase::DeclareType(const char* name, const char* type) {
    ApiRegistry::Current()->DeclarePropertyType(*m_api, name, type);
}

void ClassBuilderBase::Add(Table t, const char* name, Bound c) {
    if (m_refs[t] == LUA_NOREF) throw std::logic_error(std::string("class has no instances for member ") + name);
    // Recorded before the move below hands the callable over to the FunctionSet.
    if (m_api && c.callable) Record(t, name, *c.callable);
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_refs[t]);
    AddFunction(m_L, -1, name, std::move(c));
    lua_pop(m_L, 1);
}

void ClassBuilderBase::ReadOnly(Table t, const char* name) {
    // Can return silently because the builder methods add the getter first, and Add already throws
    // for a class without instances.
    if (m_refs[t] == LUA_NOREF) return;
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_refs[t]);
    AddReadOnly(m_L, -1, name);
    lua_pop(m_L, 1);
}

}  // namespace kestrel::lua
