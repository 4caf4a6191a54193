/*
 * Gives scripts the static LuaHelper functions, called on the class table without an instance:
 * type and component lookup, access to the panel and resource managers, and two callback helpers.
 */
#include "engine/SceneObject.h"
#include "resources/PanelManager.h"
#include "resources/ResourceManager.h"
#include "scripting/LuaHelper.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(LuaHelper) {
    // The Forms strings pair with the registrations by name and are plain text the C++ compiler
    // can't check, so a changed signature must be edited in both places.
    b.StaticClass("LuaHelper", "Kestrel")
        .Raw("GetType", &kestrel::LuaHelper::GetType)
        .Raw("GetEngineType", &kestrel::LuaHelper::GetEngineType)
        // The class table of that name, nil when there is none.
        .Forms("GetType", {"(classname: string): table?"})
        .Forms("GetEngineType", {"(classname: string): table?"})
        .Function("GetComponent", &kestrel::LuaHelper::GetComponent)
        .Function("GetPanelManager", &kestrel::LuaHelper::GetPanelManager)
        .Function("GetResManager", &kestrel::LuaHelper::GetResManager)
        .Function("OnCallLuaFunc", &kestrel::LuaHelper::OnCallLuaFunc)
        .Function("OnJsonCallFunc", &kestrel::LuaHelper::OnJsonCallFunc)
        .Forms("OnCallLuaFunc", {"(data: string|integer[], func?: fun(data: string))"})
        .Forms("OnJsonCallFunc", {"(data: string, func?: fun(data: string))"});
}

}  // namespace kestrel::lua
