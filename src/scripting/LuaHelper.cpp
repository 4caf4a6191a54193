/*
 * Answers script queries about classes, components and managers, and hands data to script
 * functions. An unknown class name gives nil, and a null object or an invalid facade number gives
 * null. Errors from a called script function are not caught here.
 */
#include "scripting/LuaHelper.h"

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/ManagerName.h"
#include "resources/PanelManager.h"
#include "resources/ResourceManager.h"
#include "lua/Binder.h"

namespace kestrel {

namespace {
// Reads the name from argument 1 and returns one Lua value. lua_isstring also accepts a number,
// which lua_tostring turns into text.
int LookUpClass(lua_State* L, bool bEngine) {
    std::string name = lua_isstring(L, 1) ? lua_tostring(L, 1) : "";
    // The lookup is simply repeated once when it fails.
    if (lua::Binder::PushClass(L, name, bEngine) || lua::Binder::PushClass(L, name, bEngine)) return 1;
    lua_pushnil(L);
    return 1;
}

// The range is checked before the cast: -1 and int(FaceType::eCnt) give null.
std::shared_ptr<AppFacade> FacadeOf(int appType) {
    if (appType < 0 || appType >= int(FaceType::eCnt)) return nullptr;
    return AppFacade::GetApp(FaceType(appType));
}
}  // namespace

int LuaHelper::GetType(lua_State* L) { return LookUpClass(L, false); }
int LuaHelper::GetEngineType(lua_State* L) { return LookUpClass(L, true); }

engine::Component* LuaHelper::GetComponent(engine::SceneObject* trans, const std::string& compName) {
    return trans ? trans->GetComponent(compName) : nullptr;
}

PanelManager* LuaHelper::GetPanelManager(int appType) {
    auto f = FacadeOf(appType);
    // The shared pointer ends with this call, so the returned raw pointer does not keep the facade
    // alive.
    return f ? f->GetManager<PanelManager>(ManagerName::Panel) : nullptr;
}

ResourceManager* LuaHelper::GetResManager(int appType) {
    auto f = FacadeOf(appType);
    return f ? f->GetManager<ResourceManager>(ManagerName::Resource) : nullptr;
}

void LuaHelper::OnCallLuaFunc(const lua::Bytes& data, const lua::LuaFunction& func) {
    if (func) func.Call(data);
    engine::Log::Warning("OnCallLuaFunc length:>>" + std::to_string(data.size()));
}

void LuaHelper::OnJsonCallFunc(const std::string& data, const lua::LuaFunction& func) {
    engine::Log::Warning("OnJsonCallback data:>>" + data + " lenght:>>" + std::to_string(data.size()));
    if (func) func.Call(data);
}

}  // namespace kestrel
