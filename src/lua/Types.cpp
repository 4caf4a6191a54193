/*
 * Wraps native pointers as Lua userdata and gives each bound class a metatable that serves its
 * methods, properties, equality and cleanup. PushObject finds the bound type, reuses a live
 * wrapper from the weak cache or builds a new Box, then attaches the metatable made by
 * PushClassMetatable. ToBox and CheckObject go the other way, from a stack slot back to a typed
 * pointer. The per-VM tables sit in the Lua registry, so InitObjectRuntime has to run before
 * objects are pushed. The list of engine types and the cache of resolved types belong to the whole
 * process and share one mutex.
 */
#include "lua/Types.h"

#include <algorithm>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kestrel::lua {

namespace {
char kMetatablesKey;  // registry[&kMetatablesKey] = { [TypeInfo*] = metatable }
char kCacheKey;       // registry[&kCacheKey] = weak-valued { [identity] = userdata }
char kRootKey;        // registry[&kRootKey] = members shared by every class (Equals)
char kEqKey;          // registry[&kEqKey] = the one __eq function: Lua compares objects of two
                      // classes only when both metatables hold the same __eq value

std::mutex g_typesMutex;  // the lists below are process-wide; VMs may live on several threads in tests
std::vector<const TypeInfo*> g_engineTypes;  // bound engine-object types, deepest first
std::unordered_map<std::type_index, const TypeInfo*> g_dynamicCache;

// The most derived bound type of an engine object.
const TypeInfo* ResolveDynamic(engine::Object* o, const TypeInfo* fallback) {
    // typeid of the dereferenced object gives its runtime class, so objects of one class share a
    // single search through g_engineTypes.
    std::type_index key(typeid(*o));
    std::lock_guard lock(g_typesMutex);
    auto it = g_dynamicCache.find(key);
    if (it != g_dynamicCache.end()) return it->second;
    // Deepest first: the first bound type the object is an instance of is its most derived one.
    const TypeInfo* best = fallback;
    for (const TypeInfo* t : g_engineTypes)
        if (t->fromObject(o)) {
            best = t;
            break;
        }
    g_dynamicCache[key] = best;
    return best;
}

int ObjectGc(lua_State* L) {
    // Lua frees the userdata memory itself, so only the destructor runs here. It drops the Box's
    // shared references, and an owned native object goes with its last owner.
    if (auto* box = static_cast<Box*>(lua_touserdata(L, 1))) box->~Box();
    return 0;
}

void* IdentityOf(const Box* b) { return b->identity; }

// Lua calls this for == between two different userdata; it settles identical ones and operands of
// different types by itself.
int ObjectEq(lua_State* L) {
    Box* a = ToBox(L, 1);
    Box* b = ToBox(L, 2);
    if (!a || !b) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Like engine handles: two destroyed objects compare equal (both read as nothing).
    bool eq = (a->IsDead() || b->IsDead()) ? (a->IsDead() && b->IsDead()) : IdentityOf(a) == IdentityOf(b);
    lua_pushboolean(L, eq);
    return 1;
}

// obj:Equals(other): the engine's equality; a destroyed object equals nil.
int ObjectEquals(lua_State* L) {
    Box* a = ToBox(L, 1);
    bool aNull = !a || a->IsDead() || !a->ptr;
    // Lua never calls __eq for operands of different types, so a destroyed object == nil is false,
    // while Equals(nil) on it is true.
    if (lua_isnoneornil(L, 2)) {
        lua_pushboolean(L, aNull);
        return 1;
    }
    Box* b = ToBox(L, 2);
    if (!b) {
        lua_pushboolean(L, 0);
        return 1;
    }
    bool bNull = b->IsDead() || !b->ptr;
    lua_pushboolean(L, (aNull || bNull) ? (aNull && bNull) : a->identity == b->identity);
    return 1;
}

int ObjectToString(lua_State* L) {
    Box* b = ToBox(L, 1);
    if (!b || !b->Get()) {
        lua_pushstring(L, "null");
        return 1;
    }
    if (b->type->bEngineObject)
        lua_pushfstring(L, "%s (%s)", b->type->toObject(b->ptr)->GetName().c_str(), b->type->ScriptName());
    else
        lua_pushfstring(L, "%s: %p", b->type->ScriptName(), b->identity);
    return 1;
}

// __index(obj, key): methods (through the base chain), then property getters.
int ObjectIndex(lua_State* L) {
    // lua_gettable follows the __index chain of the members tables, so a method of a base class
    // wins over a property of the same name in the class itself.
    lua_pushvalue(L, 2);
    lua_gettable(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_gettable(L, lua_upvalueindex(2));
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    return 0;
}

// __newindex(obj, key, value): property setters; read-only and unknown names are errors.
int ObjectNewIndex(lua_State* L) {
    // The nearest class is searched first, so an entry in a derived class, even a false one, hides
    // the setter of its base.
    lua_pushvalue(L, 2);
    lua_gettable(L, lua_upvalueindex(1));
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    const char* cls = lua_tostring(L, lua_upvalueindex(2));
    const char* key = lua_tostring(L, 2);
    if (lua_isboolean(L, -1)) return luaL_error(L, "property '%s' of '%s' is read-only", key ? key : "?", cls);
    return luaL_error(L, "'%s' has no property '%s'", cls, key ? key : "?");
}

void GetRegistryTable(lua_State* L, char* key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}
}  // namespace

bool TypeInfo::IsA(const TypeInfo* other) const {
    // A type counts as its own base, and a null `other` matches nothing because the walk ends at
    // null.
    for (const TypeInfo* t = this; t; t = t->base)
        if (t == other) return true;
    return false;
}

void* TypeInfo::CastTo(void* p, const TypeInfo* target) const {
    // Each step uses that class's own conversion, because a base part can sit at another address
    // under multiple inheritance. For a target two levels up toBase runs twice; for this type
    // itself p comes back unchanged.
    for (const TypeInfo* t = this; t; t = t->base) {
        if (t == target) return p;
        if (!t->toBase) return nullptr;
        p = t->toBase(p);
    }
    return nullptr;
}

void TypeInfo::MarkBound(const char* scriptName) {
    std::lock_guard lock(g_typesMutex);
    // The first script name stays. Later calls return here, so a type enters g_engineTypes once.
    if (name) return;
    name = scriptName;
    if (bEngineObject) {
        g_engineTypes.push_back(this);
        // ResolveDynamic takes the first match and so relies on this order: depths 2 and 0 joined
        // by a new 1 become 2, 1, 0. The type's depth must be set before this call.
        std::stable_sort(g_engineTypes.begin(), g_engineTypes.end(),
                         [](const TypeInfo* a, const TypeInfo* b) { return a->depth > b->depth; });
        // A class resolved earlier to some base may now have a closer match, so the old answers
        // are dropped.
        g_dynamicCache.clear();
    }
}

void InitObjectRuntime(lua_State* L) {
    lua_pushlightuserdata(L, &kMetatablesKey);
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &kCacheKey);
    lua_newtable(L);
    // Weak values let the collector take wrappers that scripts no longer hold. Strong ones would
    // keep each cached wrapper, and the owner inside it, alive as long as the VM.
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &kEqKey);
    lua_pushcfunction(L, ObjectEq);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &kRootKey);
    lua_newtable(L);
    lua_pushcfunction(L, ObjectEquals);
    lua_setfield(L, -2, "Equals");
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Builds the base's metatable first, by recursion, and keeps the finished table for reuse. The
// base and script name must be set before the first call, since later changes do not reach the
// links and names stored here.
void PushClassMetatable(lua_State* L, const TypeInfo* type) {
    GetRegistryTable(L, &kMetatablesKey);
    lua_pushlightuserdata(L, const_cast<TypeInfo*>(type));
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    // reg and mt are absolute indices, because the pushes below keep shifting the relative ones.
    int reg = lua_gettop(L);

    lua_newtable(L);  // metatable
    int mt = lua_gettop(L);
    lua_newtable(L);  // members
    lua_newtable(L);  // members' own metatable: falls back to the base's members
    if (type->base) {
        PushClassMetatable(L, type->base);
        lua_getfield(L, -1, ".members");
        lua_remove(L, -2);
    } else {
        GetRegistryTable(L, &kRootKey);
    }
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, mt, ".members");

    lua_newtable(L);  // getters
    lua_newtable(L);
    if (type->base) {
        PushClassMetatable(L, type->base);
        lua_getfield(L, -1, ".getters");
        lua_remove(L, -2);
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, mt, ".getters");
    // Takes the members and getters tables left on the stack as upvalues 1 and 2, the order
    // ObjectIndex reads them in.
    lua_pushcclosure(L, ObjectIndex, 2);
    lua_setfield(L, mt, "__index");

    lua_newtable(L);  // setters (false marks a read-only property)
    lua_newtable(L);
    if (type->base) {
        PushClassMetatable(L, type->base);
        lua_getfield(L, -1, ".setters");
        lua_remove(L, -2);
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, mt, ".setters");
    lua_pushstring(L, type->ScriptName());
    lua_pushcclosure(L, ObjectNewIndex, 2);
    lua_setfield(L, mt, "__newindex");

    lua_pushcfunction(L, ObjectGc);
    lua_setfield(L, mt, "__gc");
    GetRegistryTable(L, &kEqKey);
    lua_setfield(L, mt, "__eq");
    lua_pushcfunction(L, ObjectToString);
    lua_setfield(L, mt, "__tostring");
    lua_pushstring(L, type->ScriptName());
    lua_setfield(L, mt, "__name");
    // ToBox recognises a binding object by this light userdata, so a metatable without it is
    // treated as foreign.
    lua_pushlightuserdata(L, const_cast<TypeInfo*>(type));
    lua_setfield(L, mt, ".type");

    lua_pushlightuserdata(L, const_cast<TypeInfo*>(type));
    lua_pushvalue(L, mt);
    lua_rawset(L, reg);
    lua_remove(L, reg);
}

Box* ToBox(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return nullptr;
    lua_getfield(L, -1, ".type");
    bool ours = lua_islightuserdata(L, -1);
    // Both pushed values go before idx is read again, so a negative idx still names the same slot.
    lua_pop(L, 2);
    return ours ? static_cast<Box*>(lua_touserdata(L, idx)) : nullptr;
}

ObjectCheck CheckObject(lua_State* L, int idx, const TypeInfo* target, void** out) {
    *out = nullptr;
    if (lua_isnoneornil(L, idx)) return ObjectCheck::eNil;
    Box* b = ToBox(L, idx);
    if (!b) return ObjectCheck::eWrongType;
    // The class is tested before the liveness, so a destroyed object of an unrelated class reports
    // eWrongType, not eDead.
    void* p = b->type->CastTo(b->ptr, target);
    if (!p) return ObjectCheck::eWrongType;
    if (b->IsDead() || !b->ptr) return ObjectCheck::eDead;
    *out = p;
    return ObjectCheck::eOk;
}

void PushObject(lua_State* L, void* p, const TypeInfo* staticType, std::shared_ptr<void> owner) {
    if (!p) {
        lua_pushnil(L);
        return;
    }
    const TypeInfo* type = staticType;
    void* ptr = p;
    void* identity = p;
    std::shared_ptr<engine::ObjectLife> life;
    if (staticType->bEngineObject) {
        engine::Object* o = staticType->toObject(p);
        if (o->IsDestroyed()) {
            lua_pushnil(L);
            return;
        }
        type = ResolveDynamic(o, staticType);
        // The wrapper must offer at least the members of staticType. When the resolved class does
        // not have it among its bound bases, staticType itself is used.
        if (!type->IsA(staticType) && type != staticType) type = staticType;
        ptr = type->fromObject(o);
        // Keying by the engine::Object address gives one wrapper to an object reached through
        // different static types, even where ptr differs.
        identity = o;
        life = o->Life();
    }

    GetRegistryTable(L, &kCacheKey);
    lua_pushlightuserdata(L, identity);
    lua_rawget(L, -2);
    // An equal address does not prove the same object: the entry may belong to a destroyed one
    // whose memory was reused, or to another type. Such an entry is replaced below.
    if (Box* cached = ToBox(L, -1); cached && cached->type == type && !cached->IsDead()) {
        if (owner && !cached->owner) cached->owner = std::move(owner);  // now the script side shares it
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);

    void* mem = lua_newuserdata(L, sizeof(Box));
    // The Box is constructed before the metatable is attached, so __gc cannot meet raw memory.
    Box* box = new (mem) Box();
    box->ptr = ptr;
    box->type = type;
    box->identity = identity;
    box->life = std::move(life);
    box->owner = std::move(owner);
    PushClassMetatable(L, type);
    lua_setmetatable(L, -2);

    lua_pushlightuserdata(L, identity);
    lua_pushvalue(L, -2);
    // The stack holds cache, userdata, identity, userdata, so -4 is the cache; removing it
    // afterwards leaves just the userdata.
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

}  // namespace kestrel::lua
