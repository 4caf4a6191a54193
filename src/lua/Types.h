#pragma once
#include <memory>
#include <string>
#include <type_traits>

#include "engine/Object.h"
#include "lua/Lua.h"

namespace kestrel::lua {

// Process-wide facts about a native class the scripts can see. One per C++ type; the script
// name and the base are filled in when a binding registers the class.
struct TypeInfo {
    const char* name = nullptr;          // script name ("SceneObject"); null while unbound
    const TypeInfo* base = nullptr;      // bound base class, if any
    void* (*toBase)(void*) = nullptr;    // this type's pointer -> base's pointer
    bool bEngineObject = false;
    engine::Object* (*toObject)(void*) = nullptr;    // engine objects: pointer -> engine::Object*
    void* (*fromObject)(engine::Object*) = nullptr;  // dynamic cast, null when not this type
    int depth = 0;                                    // number of bound bases

    template <class T>
    static TypeInfo& Of() {
        static TypeInfo info = Make<T>();
        return info;
    }
    const char* ScriptName() const { return name ? name : "object"; }
    bool IsA(const TypeInfo* other) const;
    // Walks up to `target`, converting the pointer; nullptr when `target` is not a base.
    void* CastTo(void* p, const TypeInfo* target) const;

    // Records T : Base for every VM (first binding wins).
    template <class T, class Base>
    static void SetBase() {
        TypeInfo& t = Of<T>();
        if (t.base) return;
        t.base = &Of<Base>();
        t.toBase = [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); };
        t.depth = t.base->depth + 1;
    }
    void MarkBound(const char* scriptName);

private:
    template <class T>
    static TypeInfo Make() {
        TypeInfo i;
        if constexpr (std::is_base_of_v<engine::Object, T>) {
            i.bEngineObject = true;
            i.toObject = [](void* p) -> engine::Object* { return static_cast<T*>(p); };
            i.fromObject = [](engine::Object* o) -> void* { return dynamic_cast<T*>(o); };
        }
        return i;
    }
};

// What a script-side object holds: a pointer of its bound type, its liveness (engine objects)
// and, for objects the scripts own or share, the owner that keeps it alive.
struct Box {
    void* ptr = nullptr;
    const TypeInfo* type = nullptr;
    void* identity = nullptr;                   // same object => same identity
    std::shared_ptr<engine::ObjectLife> life;   // engine objects: dead once destroyed
    std::shared_ptr<void> owner;                // owned or shared objects

    bool IsDead() const { return life && !life->bAlive; }
    void* Get() const { return IsDead() ? nullptr : ptr; }
};

enum class ObjectCheck { eOk, eNil, eDead, eWrongType };

// Reads an object argument: the pointer as `target`'s type, or why there is none.
ObjectCheck CheckObject(lua_State* L, int idx, const TypeInfo* target, void** out);
Box* ToBox(lua_State* L, int idx);  // nullptr unless idx holds a binding object

// Pushes a native object (nil for nullptr). Engine objects are pushed as their most derived
// bound class and share one script object per native object while it lives.
void PushObject(lua_State* L, void* p, const TypeInfo* staticType, std::shared_ptr<void> owner = {});

template <class T>
void PushObject(lua_State* L, T* p) {
    PushObject(L, const_cast<std::remove_const_t<T>*>(p), &TypeInfo::Of<std::remove_const_t<T>>());
}
// Pushes an object that the script side owns (destroyed when the script object is collected).
template <class T>
void PushOwned(lua_State* L, std::unique_ptr<T> p) {
    T* raw = p.get();
    PushObject(L, raw, &TypeInfo::Of<T>(), std::shared_ptr<void>(std::move(p)));
}
template <class T>
void PushShared(lua_State* L, std::shared_ptr<T> p) {
    T* raw = p.get();
    PushObject(L, raw, &TypeInfo::Of<T>(), std::static_pointer_cast<void>(std::move(p)));
}

// The metatable of a bound class in this VM (created on first use, chained to its base).
// Leaves it on the stack.
void PushClassMetatable(lua_State* L, const TypeInfo* type);
// Creates the per-VM tables of the object runtime. Called once per VM.
void InitObjectRuntime(lua_State* L);

}  // namespace kestrel::lua
