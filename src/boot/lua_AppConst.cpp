/*
 * Makes static members of AppConst reachable from Lua scripts. The whole binding is one chain of
 * registration calls on a single static class, with no logic or state of its own. The string in
 * each call is the name registered for scripts, so changing one breaks the scripts that use it
 * even though the C++ still compiles.
 */
#include "boot/AppConst.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(AppConst) {
    using A = kestrel::AppConst;
    // Fields and read-only entries are registered by address, which refers to the C++ variable
    // itself and not to a value copied here. AssetDir, AssetsIds, AbAssetsIds and PureResDir go
    // through lambdas instead, which build a std::string from the member whenever they run.
    b.StaticClass("AppConst", "Kestrel")
        .StaticField("Version", &A::Version)
        .StaticField("CfgVersion", &A::CfgVersion)
        .StaticField("ForceLog", &A::ForceLog)
        .StaticField("LOADLOCALRES", &A::LOADLOCALRES)
        .StaticField("UpdateMode", &A::UpdateMode)
        .StaticField("LuaBundleMode", &A::LuaBundleMode)
        .StaticField("UpdateGameResAtExt", &A::UpdateGameResAtExt)
        .StaticField("bDefaultGameLoad", &A::bDefaultGameLoad)
        .StaticField("bEnableOffnet", &A::bEnableOffnet)
        .StaticField("bAbAsyncLoad", &A::bAbAsyncLoad)
        .StaticField("WebUrl", &A::WebUrl)
        .StaticField("WebUrl_key", &A::WebUrl_key)
        .StaticField("ExternalPingUrl", &A::ExternalPingUrl)
        .StaticField("PingWaitTime", &A::PingWaitTime)
        .StaticField("extLuaSec", &A::extLuaSec)
        .StaticField("UserId", &A::UserId)
        .StaticField("SocketPort", &A::SocketPort)
        .StaticField("SocketAddress", &A::SocketAddress)
        .StaticField("PlatGameName", &A::PlatGameName)
        .StaticField("PlatGameNameSt", &A::PlatGameNameSt)
        .StaticField("MinNetSpeed", &A::MinNetSpeed)
        .StaticField("LoadType", &A::LoadType)
        .StaticProperty("AssetDir", [] { return std::string(A::AssetDir); })
        .StaticProperty("AssetsIds", [] { return std::string(A::AssetsIds); })
        .StaticProperty("AbAssetsIds", [] { return std::string(A::AbAssetsIds); })
        .StaticProperty("PureResDir", [] { return std::string(A::PureResDir); })
        .StaticReadOnly("GameWorkName", &A::GameWorkName)
        .StaticReadOnly("PlatWorkName", &A::PlatWorkName)
        .StaticReadOnly("GameExNm", &A::GameExNm)
        .StaticReadOnly("PlatExNm", &A::PlatExNm)
        .StaticProperty("CodeVer", &A::CodeVer)
        .StaticProperty("FrameworkRoot", &A::FrameworkRoot)
        .StaticProperty("VerDesc", &A::VerDesc);
}

}  // namespace kestrel::lua
