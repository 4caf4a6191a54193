/*
 * Gives scripts the resource manager and the asset types that its loads deliver. A script asks by
 * identifier, gets an array of assets in its callback and reads them through the Asset, TextAsset
 * and Prefab classes bound here. Index entries cross over as plain tables rather than as bound
 * objects.
 */
#include "engine/Asset.h"
#include "engine/Prefab.h"
#include "engine/SceneObject.h"
#include "resources/ResourceManager.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

template <>
struct Stack<kestrel::ResInfo> {
    // Leaves one new table on the stack and returns that count. lua_setfield pops the value just
    // pushed, so the table is at -2 for every field.
    static int Push(lua_State* L, const kestrel::ResInfo& r) {
        lua_createtable(L, 0, 3);
        Stack<std::optional<std::string>>::Push(L, r.ABN);
        lua_setfield(L, -2, "ABN");
        Stack<std::optional<std::string>>::Push(L, r.Name);
        lua_setfield(L, -2, "Name");
        Stack<std::optional<std::string>>::Push(L, r.Type);
        lua_setfield(L, -2, "Type");
        return 1;
    }
    static const char* Expected() { return "{ABN: string?, Name: string?, Type: string?}"; }
};

KESTREL_LUA_BINDING(ResourceManager) {
    using R = kestrel::ResourceManager;
    // Loaded resources as the scripts receive them.
    b.EngineClass<engine::Asset, engine::Object>("Asset").Property("typeName", [](engine::Asset& a) {
        return std::string(a.AssetTypeName());
    });
    b.EngineClass<engine::TextAsset, engine::Asset>("TextAsset")
        .Property("text", [](engine::TextAsset& t) { return t.GetText(); })
        .Property("bytes", [](engine::TextAsset& t) { return t.GetBytes(); });
    b.EngineClass<engine::Prefab, engine::Asset>("Prefab")
        .Method("Instantiate", [](engine::Prefab& p, engine::SceneObject* parent) { return p.Instantiate(parent); });

    b.Class<R, kestrel::Manager>("ResourceManager", "Kestrel")
        .Method("Initialize", [](R& r, std::string manifest, std::function<void()> done) { r.Initialize(manifest, std::move(done)); })
        .Method("LoadResource", [](R& r, int id, std::function<void(const R::Objects&)> func) { r.LoadResource(id, std::move(func)); })
        .Method("GetResInfo", [](R& r, int id) {
            // The pointer is null when the index has no such identifier; the script then gets an
            // empty optional. Otherwise the entry is copied, so changes a script makes to its
            // table don't reach the index.
            const kestrel::ResInfo* info = r.GetResInfo(id);
            return info ? std::optional<kestrel::ResInfo>(*info) : std::nullopt;
        })
        .Forms("Initialize", {"(manifestName: string, initOK: fun())"})
        .Forms("LoadResource", {"(id: integer, func: fun(objs: Asset[]))"})
        .Method("UnloadAssetBundle", &R::UnloadAssetBundle)
        .Method("UnloadAllAb", &R::UnloadAllAb)
        .Method("UnloadAb", &R::UnloadAb);
}

}  // namespace kestrel::lua
