/*
 * Fills a facade with its managers under their registry names, one call after another, so the
 * order of the calls matters.
 */
#include "facades/StartUpCommand.h"

#include "facades/AppFacade.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "resources/PanelManager.h"
#include "resources/ResourceManager.h"
#include "scripting/LuaManager.h"
#include "scripting/TimerManager.h"
#include "update/ThreadManager.h"

namespace kestrel {

void StartUpCommand::Execute(AppFacade& app) {
    app.AddManager<LuaManager>(ManagerName::Lua);
    app.AddManager<PanelManager>(ManagerName::Panel);
    app.AddManager<TimerManager>(ManagerName::Timer);
    app.AddManager<ResourceManager>(ManagerName::Resource);
    app.AddManager<ThreadManager>(ManagerName::Thread);
    // Must stay last: its creation begins the facade's lifecycle, which expects the five managers
    // above to be registered.
    app.AddManager<GameManager>(ManagerName::Game);
}

}  // namespace kestrel
