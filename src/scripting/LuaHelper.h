#pragma once
#include <string>

#include "lua/LuaRef.h"
#include "lua/Stack.h"

namespace engine {
class Component;
class SceneObject;
}  // namespace engine

namespace kestrel {

class PanelManager;
class ResourceManager;

// Small static helper of the scripts: class lookups, a facade's managers, and calling a script
// function with data.
class LuaHelper {
public:
    // The class table of a shell / engine class of that exact name in the VM, or nil.
    static int GetType(lua_State* L);
    static int GetEngineType(lua_State* L);
    static engine::Component* GetComponent(engine::SceneObject* trans, const std::string& compName);
    static PanelManager* GetPanelManager(int appType);
    static ResourceManager* GetResManager(int appType);
    static void OnCallLuaFunc(const lua::Bytes& data, const lua::LuaFunction& func);
    static void OnJsonCallFunc(const std::string& data, const lua::LuaFunction& func);
};

}  // namespace kestrel
