/*
 * Binds the base engine classes and scene objects, and holds the table conversions declared in
 * EngineStack.h. Object, Component and Behaviour form the chain through which other bound classes
 * inherit members such as name and enabled. SceneObject adds creation, lookup, hierarchy and
 * transform access, and its vectors cross through the Stack code above the bindings. Scene lookups
 * ask the current engine on each call, so no scene is stored here.
 */
#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "lua/EngineBindings.h"
#include "lua/engine/EngineStack.h"

namespace kestrel::lua {

// Leaves the stack as it found it. Only a missing key leads to the position: {x = true, 7} gives
// the fallback for x, not 7.
float TableNumber(lua_State* L, int idx, const char* key, int pos, float fallback) {
    lua_getfield(L, idx, key);
    if (lua_isnil(L, -1)) {
        // The nil is popped first so that a relative idx points at the table again for
        // lua_rawgeti.
        lua_pop(L, 1);
        lua_rawgeti(L, idx, pos);
    }
    // lua_isnumber also accepts strings that convert, so "2.5" is read as 2.5.
    float v = lua_isnumber(L, -1) ? float(lua_tonumber(L, -1)) : fallback;
    lua_pop(L, 1);
    return v;
}

// Each call builds a new table with x, y and z but no array part, so scripts read v.x and not
// v[1]. The table is a copy: go.localPosition.x = 5 changes just that table, and moving the object
// takes an assignment of the whole vector.
int Stack<engine::Vector3>::Push(lua_State* L, const engine::Vector3& v) {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, v.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, v.y);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, v.z);
    lua_setfield(L, -2, "z");
    return 1;
}

// The result can also be passed where a Vector3 is expected; its missing z then reads as 0.
int Stack<engine::Vector2>::Push(lua_State* L, const engine::Vector2& v) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, v.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, v.y);
    lua_setfield(L, -2, "y");
    return 1;
}

// Alpha is written as well, so a table handed back unchanged keeps its alpha and does not fall to
// the default of 1.
int Stack<engine::Color>::Push(lua_State* L, const engine::Color& v) {
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, v.r);
    lua_setfield(L, -2, "r");
    lua_pushnumber(L, v.g);
    lua_setfield(L, -2, "g");
    lua_pushnumber(L, v.b);
    lua_setfield(L, -2, "b");
    lua_pushnumber(L, v.a);
    lua_setfield(L, -2, "a");
    return 1;
}

// The engine's base classes: Object, Component, Behaviour.
KESTREL_LUA_BINDING(EngineTypes) {
    using engine::Behaviour;
    using engine::Component;
    using engine::Object;
    // Object has no bound base, so its method lookup ends in the shared root table that holds
    // Equals. The instance id crosses as a double.
    b.EngineClass<Object>("Object")
        .Property("name", [](Object& o) { return o.GetName(); }, [](Object& o, std::string n) { o.SetName(std::move(n)); })
        .Method("GetInstanceID", [](Object& o) { return double(o.GetInstanceId()); });
    // gameObject and transform return the same scene object, so they compare equal in scripts. The
    // name getter here hides the one from Object, because the lookup tries a class's own getters
    // before those of its base.
    b.EngineClass<Component, Object>("Component")
        .Property("gameObject", [](Component& c) { return &c.GetSceneObject(); })
        .Property("transform", [](Component& c) { return &c.GetSceneObject(); })
        .Property("name", [](Component& c) { return c.GetObjectName(); })
        .Method("GetComponent", [](Component& c, std::string type) { return c.GetSceneObject().GetComponent(type); })
        .Property("isActiveAndEnabled", [](Component& c) { return c.IsActiveAndEnabled(); });
    // enabled goes through SetEnabled, so the engine sees each change a script makes.
    b.EngineClass<Behaviour, Component>("Behaviour")
        .Property("enabled", [](Behaviour& c) { return c.IsEnabled(); }, [](Behaviour& c, bool e) { c.SetEnabled(e); });
}

// Scene objects. The transform is part of the object here: `go.transform` is the object
// itself, so transform members (positions, parent, children) are members of SceneObject.
KESTREL_LUA_BINDING(SceneObject) {
    using engine::Component;
    using engine::SceneObject;
    using engine::Vector3;
    // Destroy and DestroyImmediate each have an overload for scene objects and one for components,
    // and all four ignore null. Child indices pass through unshifted, without adjustment to Lua's
    // counting from 1. Negative ones are caught before the cast to size_t, where -1 would become
    // the largest value: GetChild(-1) gives null and SetSiblingIndex(-1) uses 0. Assigning nil to
    // parent passes a null parent to SetParent.
    b.EngineClass<SceneObject, engine::Object>("SceneObject")
        .Function("New", [](std::string name, SceneObject* parent) { return SceneObject::Create(std::move(name), parent); })
        .Function("Find", [](std::string path) { return engine::Engine::Current().GetScene().Find(path); })
        .Function("FindWithTag", [](std::string tag) { return engine::Engine::Current().GetScene().FindWithTag(tag); })
        .Function("Destroy", [](SceneObject* o) { if (o) engine::Destroy(o); })
        .Function("Destroy", [](Component* c) { if (c) engine::Destroy(c); })
        .Function("DestroyImmediate", [](SceneObject* o) { if (o) engine::DestroyImmediate(o); })
        .Function("DestroyImmediate", [](Component* c) { if (c) engine::DestroyImmediate(c); })
        .Function("Instantiate", [](SceneObject* tmpl, SceneObject* parent) {
            // A null template yields an empty Ref, the same type as the other branch, so the call
            // never goes through a null pointer.
            return tmpl ? tmpl->Instantiate(parent) : engine::Ref<SceneObject>();
        })
        .Function("DontDestroyOnLoad", [](SceneObject* o) { if (o) o->DontDestroyOnLoad(); })
        .Property("gameObject", [](SceneObject& o) { return &o; })
        .Property("transform", [](SceneObject& o) { return &o; })
        .Property("activeSelf", &SceneObject::IsActiveSelf)
        .Property("activeInHierarchy", &SceneObject::IsActiveInHierarchy)
        .Method("SetActive", &SceneObject::SetActive)
        .Property("tag", [](SceneObject& o) { return o.GetTag(); }, [](SceneObject& o, std::string t) { o.SetTag(std::move(t)); })
        .Property("layer", &SceneObject::GetLayer, &SceneObject::SetLayer)
        .Property("parent", [](SceneObject& o) { return o.GetParent(); }, [](SceneObject& o, SceneObject* p) { o.SetParent(p); })
        .Method("SetParent", [](SceneObject& o, SceneObject* p) { o.SetParent(p); })
        .Property("childCount", [](SceneObject& o) { return int(o.GetChildCount()); })
        .Method("GetChild", [](SceneObject& o, int i) { return i < 0 ? nullptr : o.GetChild(size_t(i)); })
        .Method("Find", [](SceneObject& o, std::string path) { return o.Find(path); })
        .Method("FindChild", [](SceneObject& o, std::string name) { return o.FindChild(name); })
        .Method("GetPath", &SceneObject::GetPath)
        .Method("GetSiblingIndex", &SceneObject::GetSiblingIndex)
        .Method("SetSiblingIndex", [](SceneObject& o, int i) { o.SetSiblingIndex(size_t(i < 0 ? 0 : i)); })
        .Method("GetComponent", [](SceneObject& o, std::string type) { return o.GetComponent(type); })
        .Method("AddComponent", [](SceneObject& o, std::string type) { return o.AddComponent(type); })
        .Method("Instantiate", [](SceneObject& o, SceneObject* parent) { return o.Instantiate(parent); })
        .Property("localPosition", [](SceneObject& o) { return o.GetTransform().localPosition; },
                  [](SceneObject& o, Vector3 v) { o.GetTransform().localPosition = v; })
        .Property("localEulerAngles", [](SceneObject& o) { return o.GetTransform().localEulerAngles; },
                  [](SceneObject& o, Vector3 v) { o.GetTransform().localEulerAngles = v; })
        .Property("localScale", [](SceneObject& o) { return o.GetTransform().localScale; },
                  [](SceneObject& o, Vector3 v) { o.GetTransform().localScale = v; });
}

}  // namespace kestrel::lua
