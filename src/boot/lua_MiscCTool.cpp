/*
 * Registers the Texture2D engine class and the static MiscCTool functions for Lua scripts. Most
 * entries pass the C++ function straight on; lambdas stand where a script's argument or result
 * needs another form, such as JSON text that must become a parsed object. The binding keeps no
 * state of its own.
 */
#include <nlohmann/json.hpp>

#include "boot/MiscCTool.h"
#include "engine/Texture2D.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// MiscCTool for the scripts. Byte arrays are Lua strings, which cannot change in place:
// CopyToBytes returns the copied-into array instead.
KESTREL_LUA_BINDING(MiscCTool) {
    using M = kestrel::MiscCTool;
    // Registered with engine::Asset as its base. The three properties are given getters only.
    b.EngineClass<engine::Texture2D, engine::Asset>("Texture2D")
        .Property("width", &engine::Texture2D::GetWidth)
        .Property("height", &engine::Texture2D::GetHeight)
        .Property("format", &engine::Texture2D::GetFormat);
    b.StaticClass("MiscCTool")
        .StaticField("bFormat", &M::bFormat)
        .Function("IsFormat", &M::IsFormat)
        .Function("GetPackResVal", &M::GetPackResVal)
        // The configuration as JSON text; text that is not a JSON object stores nothing.
        .Function("InitPackResInfo", [](std::string json) {
            // The false argument turns parse exceptions off: broken text gives a discarded value,
            // for which is_object is false, so the && stops before InitPackResInfo. Valid JSON
            // such as "[1]" is refused the same way, and the script gets false.
            auto cfg = nlohmann::json::parse(json, nullptr, false);
            return cfg.is_object() && M::InitPackResInfo(cfg);
        })
        .Function("GetWebUrlSuffix", &M::GetWebUrlSuffix)
        .Function("IsDefualtCheckNetOnBoot", &M::IsDefualtCheckNetOnBoot)
        .Function("ParseLuachInfo", [](std::optional<std::string> info) { M::ParseLuachInfo(info); })
        .Function("AddVer", &M::AddVer)
        .Function("GetPlatWebDirName", &M::GetPlatWebDirName)
        .Function("GetStartParameter", &M::GetStartParameter)
        .Function("GetStringExtra", &M::GetStringExtra)
        .Function("GetSckRevMode", &M::GetSckRevMode)
        .Function("Quit", &M::Quit)
        .Function("CsQuit", &M::CsQuit)
        .Function("QuitPlat", &M::QuitPlat)
        .Function("CallComponent", &M::CallComponent)
        .Function("SetBackLoadingPriority", &M::SetBackLoadingPriority)
        .Function("SetCursor", [](std::shared_ptr<engine::Asset> tex, float x, float y, int t) { M::SetCursor(tex, x, y, t); })
        .Function("SetCursorStatus", &M::SetCursorStatus)
        .Function("GetCursorVal", &M::GetCursorVal)
        .Function("SetOrientation", &M::SetOrientation)
        .Function("GenBytes", &M::GenBytes)
        .Function("CopyToBytes", [](Bytes dst, int offset, Bytes src, int size) {
            // Writes into the lambda's own parameter, so a script has to go on with the returned
            // array; the string it passed in keeps its old content.
            M::CopyToBytes(dst, offset, src, size);
            return dst;
        })
        .Function("CreateTexture", &M::CreateTexture)
        .Function("Tex32Apply", [](std::shared_ptr<engine::Texture2D> tex, Bytes data) { M::Tex32Apply(tex, data); });
}

}  // namespace kestrel::lua
