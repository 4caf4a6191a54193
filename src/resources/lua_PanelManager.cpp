/*
 * Exposes PanelManager to scripts, turning the script's callback into the native one that
 * CreatePanel expects. A script error is logged and ends there.
 */
#include "engine/SceneObject.h"
#include "resources/PanelManager.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/Bindings.h"
#include "lua/LuaState.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(PanelManager) {
    using P = kestrel::PanelManager;
    // CreatePanel(Id, func(panel, Id, scriptTable), root): the script receives the behaviour's
    // table; the function is released after its one call.
    b.Class<P, kestrel::Manager>("PanelManager", "Kestrel")
        .Method("CreatePanel", [](P& pm, int id, LuaFunction func, engine::SceneObject* root) {
            // Stays empty when the script passes no function; the panel is requested all the same.
            P::PanelFunc native;
            if (func) {
                // std::function needs a copyable target, so copies of native share one script
                // function through this pointer.
                auto held = std::make_shared<LuaFunction>(std::move(func));
                native = [held](engine::SceneObject* panel, int panelId, engine::Component* behaviour) {
                    // Moving it out leaves the shared holder without the function, so its lifetime
                    // ends with this call.
                    LuaFunction f = std::move(*held);
                    auto* lb = dynamic_cast<kestrel::LuaBehaviour*>(behaviour);
                    try {
                        if (lb) f.Call(panel, panelId, lb->GetChunk());
                        else f.Call(panel, panelId);
                    } catch (const std::exception& e) {
                        // Catching here lets control go on to the Release below after a script
                        // error.
                        LogScriptError("CreatePanel callback", e.what());
                    }
                    f.Release();
                };
            }
            pm.CreatePanel(id, std::move(native), root);
        })
        .Forms("CreatePanel", {"(id: integer, callback?: fun(panel: SceneObject, id: integer, script: table), root: SceneObject)"})
        .Property("Parent", [](P& pm) { return pm.Parent(); });
}

}  // namespace kestrel::lua
