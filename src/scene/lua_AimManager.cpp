/*
 * Exposes AimManager to Lua as a class with Behaviour as its base. Apart from SetLuaCbFunc, the
 * methods and properties go straight to the C++ members. SetLuaCbFunc needs a lambda, because it
 * has to turn a Lua function and its table into the C++ callback that the manager stores under an
 * id.
 */
#include "engine/SceneObject.h"
#include "lua/LuaState.h"
#include "scene/AimManager.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(AimManager) {
    using kestrel::AimManager;
    b.Class<AimManager, engine::Behaviour>("AimManager")
        .Method("RegAnim", &AimManager::RegAnim)
        .Method("GetAnimClip", &AimManager::GetAnimClip)
        .Method("GetFrame", &AimManager::GetFrame)
        .Method("SetFrame", &AimManager::SetFrame)
        .Method("GetCurFrameTime", &AimManager::GetCurFrameTime)
        .Method("SetCurFrameTime", &AimManager::SetCurFrameTime)
        .Method("SetFps", &AimManager::SetFps)
        .Method("GetFrameNum", &AimManager::GetFrameNum)
        .Method("IsPlaying", &AimManager::IsPlaying)
        .Method("IsLoop", &AimManager::IsLoop)
        .Method("SetLoop", &AimManager::SetLoop)
        .Method("Play", &AimManager::Play)
        .Method("Stop", &AimManager::Stop)
        .Method("ClearUpdate", &AimManager::ClearUpdate)
        .Method("UpdateAnim", &AimManager::UpdateAnim)
        // f(t, frameNum, frame) on every frame change; nil for f removes the callback. An error
        // in f is logged and the walk goes on.
        .Method("SetLuaCbFunc",
                [](AimManager& m, int id, LuaValue t, std::optional<LuaFunction> f) {
                    // An omitted function and an empty one are treated alike: both clear the
                    // callback of this id.
                    if (!f || !*f) return m.SetLuaCbFunc(id, nullptr);
                    // The closure owns t and f, so both Lua values stay alive as long as the
                    // callback does. Passing t first lets a script hand over a method:
                    // SetLuaCbFunc(3, self, self.OnFrame) leads to OnFrame(self, frameNum, frame).
                    m.SetLuaCbFunc(id, [t = std::move(t), f = std::move(*f)](int frameNum, int frame) {
                        try {
                            f.Call(t, frameNum, frame);
                        } catch (const std::exception& e) {
                            // Stopping the exception here keeps a script error from unwinding
                            // through the AimManager code that made the call.
                            LogScriptError("AimManager callback", e.what());
                        }
                    });
                })
        .Forms("SetLuaCbFunc", {"(id: integer, t?: table, f?: fun(t: table?, frameNum: integer, frame: integer))"})
        .Property("spriteCap", &AimManager::GetSpriteCap, &AimManager::SetSpriteCap)
        .Property("sampleGo", &AimManager::GetSampleGo, &AimManager::SetSampleGo)
        .Property("clips", &AimManager::GetClips, &AimManager::SetClips)
        .Property("bUseImgType", &AimManager::GetUseImgType, &AimManager::SetUseImgType);
}

}  // namespace kestrel::lua
