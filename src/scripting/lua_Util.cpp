/*
 * Exposes the Util helpers to Lua as one static class. Helpers whose C++ signature suits the
 * binder are registered by address. Those that need an overload picked, an argument converted or a
 * null check go through a small lambda instead. The three numeric conversions share Convert, which
 * looks at the Lua type of the value and hands numbers and strings to the matching Util overload.
 * The Forms entries describe those conversions in script terms, because their C++ parameter is a
 * bare LuaValue.
 */
#include "boot/ShellError.h"
#include "engine/AnimationClip.h"
#include "engine/RawImage.h"
#include "engine/SceneObject.h"
#include "lua/engine/EngineStack.h"
#include "scripting/Bindings.h"
#include "scripting/LuaManager.h"
#include "scripting/Util.h"

namespace kestrel::lua {

namespace {
// Int, Long, Float: numbers and numeric texts; booleans count 1 and 0, nil 0.
template <class R>
R Convert(const LuaValue& o, const char* op, R (*number)(double), R (*text)(const std::string&)) {
    // The two function pointers are overloads of one Util function, for example Util::Int(double)
    // and Util::Int(const std::string&). The parameter types of Convert select the right one when
    // a caller writes the same name twice. How a fraction or a malformed text is treated is
    // therefore decided in Util, not here.
    if (o.IsNumber()) return number(o.AsNumber());
    if (o.IsString()) return text(o.AsString());
    // Booleans never reach Util: true becomes 1 and false becomes 0 in the result type, so
    // Float(true) gives 1.0 and Int(true) gives 1.
    if (o.IsBool()) return o.AsBool() ? R(1) : R(0);
    // Nil is accepted as 0 and is not an error, in keeping with the optional value in the Forms
    // texts.
    if (o.IsNil()) return R(0);
    // What is left, such as a table or a function, is refused. The message carries op and the Lua
    // type name, so Int({}) reports "Int: cannot convert a table to a number".
    throw ShellError(std::string(op) + ": cannot convert a " + lua_typename(o.AsRef().State(), o.AsRef().Type()) + " to a number");
}
}  // namespace

// The names given here are what scripts call, so renaming one breaks its callers even if the C++
// function keeps its name. Random is registered twice under one name, the int pair before the
// float pair, and each lambda's parameter types pick the C++ overload.
KESTREL_LUA_BINDING(Util) {
    b.StaticClass("Util", "Kestrel")
        .Function("md5", [](std::string s) { return kestrel::Util::md5(s); })
        .Function("md5file", &kestrel::Util::md5file)
        .Function("GetTime", &kestrel::Util::GetTime)
        .Function("GetPrefs", &kestrel::Util::GetPrefs)
        .Function("SetPrefs", &kestrel::Util::SetPrefs)
        .Function("QuitApp", &kestrel::Util::QuitApp)
        // conversions, files, scene tree, device, facades, bits, upload
        .Function("Int", [](LuaValue o) { return Convert<int32_t>(o, "Int", &kestrel::Util::Int, &kestrel::Util::Int); })
        .Function("Long", [](LuaValue o) { return Convert<int64_t>(o, "Long", &kestrel::Util::Long, &kestrel::Util::Long); })
        .Function("Float", [](LuaValue o) { return Convert<double>(o, "Float", &kestrel::Util::Float, &kestrel::Util::Float); })
        .Forms("Int", {"(value?: number|string|boolean): integer"})
        .Forms("Long", {"(value?: number|string|boolean): integer"})
        .Forms("Float", {"(value?: number|string|boolean): number"})
        .Function("Random", [](int min, int max) { return kestrel::Util::Random(min, max); })
        .Function("Random", [](float min, float max) { return kestrel::Util::Random(min, max); })
        .Function("Uid", &kestrel::Util::Uid)
        .Function("MakeSureDir", &kestrel::Util::MakeSureDir)
        .Function("DeleteDir", &kestrel::Util::DeleteDir)
        .Function("GetSize", &kestrel::Util::GetSize)
        .Function("IsFileExist", &kestrel::Util::IsFileExist)
        .Function("DeleteFile", &kestrel::Util::DeleteFile)
        .Function("CopyFile", &kestrel::Util::CopyFile)
        .Function("MoveFile", &kestrel::Util::MoveFile)
        .Function("WriteAllBytes", [](std::string file, Bytes bytes) {
            // Built from a begin and end pair, the string takes its length from the byte count, so
            // zero bytes inside the data are kept and do not end it early.
            kestrel::Util::WriteAllBytes(file, std::string(bytes.begin(), bytes.end()));
        })
        .Function("WriteAllText", &kestrel::Util::WriteAllText)
        .Function("GetFileText", &kestrel::Util::GetFileText)
        .Function("Child", &kestrel::Util::Child)
        .Function("Peer", &kestrel::Util::Peer)
        .Function("ClearChild", &kestrel::Util::ClearChild)
        .Function("DestroyChilds", &kestrel::Util::DestroyChilds)
        .Function("NormalizeTrans", &kestrel::Util::NormalizeTrans)
        .Function("RotLocalZto", &kestrel::Util::RotLocalZto)
        .Function("SetRawImageUV", &kestrel::Util::SetRawImageUV)
        .Function("AddAnimEvent", &kestrel::Util::AddAnimEvent)
        .Function("GetInputPos", &kestrel::Util::GetInputPos)
        .Function("Vibrate", &kestrel::Util::Vibrate)
        .Function("GetIMEI", &kestrel::Util::GetIMEI)
        .Function("CopytoClipBoard", &kestrel::Util::CopytoClipBoard)
        .Function("ShowToast", &kestrel::Util::ShowToast)
        .Function("GetPlatformType", &kestrel::Util::GetPlatformType)
        .Function("CheckEnvironment", &kestrel::Util::CheckEnvironment)
        .Function("PauseApp", &kestrel::Util::PauseApp)
        .Function("CheckRuntimeFile", &kestrel::Util::CheckRuntimeFile)
        .Function("Gc", &kestrel::Util::Gc)
        .Function("ClearLuaMemory", &kestrel::Util::ClearLuaMemory)
        .Function("DoFileByPath", &kestrel::Util::DoFileByPath)
        .Function("CallMethod", [](kestrel::LuaManager* luaMgr, std::string module, std::string func, std::vector<LuaValue> args)
                      -> std::optional<std::vector<LuaValue>> {
            // The check must come before the call through luaMgr. A missing manager gives nullopt,
            // which stays distinct from an empty vector, the result of a call that returned no
            // values.
            if (!luaMgr) return std::nullopt;
            // The module and function names are joined with a dot into one path: "Game" and
            // "OnStart" become "Game.OnStart". Neither part is checked for being empty.
            return luaMgr->CallFunction(module + "." + func, args);
        })
        .Function("GetUrl", &kestrel::Util::GetUrl)
        .Function("GetDataPath", &kestrel::Util::GetDataPath)
        .Function("GetDataRootPath", &kestrel::Util::GetDataRootPath)
        .Function("GetDataPathByGameName", &kestrel::Util::GetDataPathByGameName)
        .Function("IsBit", &kestrel::Util::IsBit)
        .Function("BitLm", &kestrel::Util::BitLm)
        .Function("BitRm", &kestrel::Util::BitRm)
        .Function("HttpUploadFile", &kestrel::Util::HttpUploadFile)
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
