#include "boot/MiscCTool.h"
#include "scripting/binding/Bindings.h"

namespace kestrel::lua {

// The operations of MiscCTool that exist so far.
KESTREL_LUA_BINDING(MiscCTool) {
    using M = kestrel::MiscCTool;
    b.StaticClass("MiscCTool")
        .StaticField("bFormat", &M::bFormat)
        .Function("IsFormat", &M::IsFormat)
        .Function("GetPackResVal", &M::GetPackResVal)
        .Function("GetWebUrlSuffix", &M::GetWebUrlSuffix)
        .Function("IsDefualtCheckNetOnBoot", &M::IsDefualtCheckNetOnBoot)
        .Function("ParseLuachInfo", [](std::optional<std::string> info) { M::ParseLuachInfo(info); })
        .Function("Quit", &M::Quit)
        .Function("CsQuit", &M::CsQuit)
        .Function("QuitPlat", &M::QuitPlat);
}

}  // namespace kestrel::lua
