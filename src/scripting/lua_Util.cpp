#include "engine/SceneObject.h"
#include "scripting/Util.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// The operations of Util that exist so far.
KESTREL_LUA_BINDING(Util) {
    b.StaticClass("Util", "Kestrel")
        .Function("md5", [](std::string s) { return kestrel::Util::md5(s); })
        .Function("md5file", &kestrel::Util::md5file)
        .Function("GetTime", &kestrel::Util::GetTime)
        .Function("GetPrefs", &kestrel::Util::GetPrefs)
        .Function("SetPrefs", &kestrel::Util::SetPrefs)
        .Function("QuitApp", &kestrel::Util::QuitApp)
        // switching between the hall and a game
        .Function("StartGame", &kestrel::Util::StartGame)
        .Function("QuitGame", &kestrel::Util::QuitGame)
        .Function("Restart", &kestrel::Util::Restart)
        .Function("ShowSwitchUI", &kestrel::Util::ShowSwitchUI)
        .Function("UpdateRes", &kestrel::Util::UpdateRes)
        .Function("CancelUpdateRes", &kestrel::Util::CancelUpdateRes)
        .Function("SetFacade", &kestrel::Util::SetFacade)
        .StaticProperty("NetAvailable", &kestrel::Util::NetAvailable)
        .StaticProperty("IsWifi", &kestrel::Util::IsWifi);
}

}  // namespace kestrel::lua
