/*
 * Connects a scene object to the Lua table that scripts create for it. Awake gets the table
 * through the VM of the facade's LuaManager, runs the table's own Awake and looks up the other
 * handlers once. The engine's callbacks then go through Forward, which skips a missing handler and
 * logs a failing one. A handler gets the table as its first argument, as a Lua method expects for
 * self. OnDestroy runs the last handler before it releases the table and the functions.
 */
#include "scripting/LuaBehaviour.h"

#include "boot/ShellError.h"
#include "engine/ComponentRegistry.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "scripting/AnimLuaCb.h"
#include "scripting/ButtonScale.h"
#include "scripting/LongPressOrClickEventTrigger.h"
#include "scripting/LuaEventTrigger.h"
#include "scripting/LuaManager.h"
#include "scripting/UIClickLisnter.h"
#include "scripting/UIDragListener.h"
#include "scripting/UIValueChangeEvent.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"

namespace kestrel {

void RegisterScriptingComponents() {
    // LuaBehaviour stands for the whole set, since the eight types are registered together; a new
    // component belongs below this check.
    if (engine::ComponentRegistry::IsRegistered(LuaBehaviour::kTypeName)) return;
    engine::ComponentRegistry::Register<LuaBehaviour>();
    engine::ComponentRegistry::Register<AnimLuaCb>();
    engine::ComponentRegistry::Register<LuaEventTrigger>();
    engine::ComponentRegistry::Register<UIClickLisnter>();
    engine::ComponentRegistry::Register<UIDragListener>();
    engine::ComponentRegistry::Register<UIValueChangeEvent>();
    engine::ComponentRegistry::Register<LongPressOrClickEventTrigger>();
    engine::ComponentRegistry::Register<ButtonScale>();
}

// Catches what the script call throws, so a failing handler does not stop the caller: OnDestroy
// still reaches its releases and Awake still binds the handlers. The text in `what` only names the
// handler in the log.
template <class... A>
void LuaBehaviour::Forward(const lua::LuaFunction& handler, const char* what, const A&... args) {
    if (!handler) return;
    try {
        handler.Call(m_LuaChunk, args...);
    } catch (const std::exception& e) {
        lua::LogScriptError(GetObjectName() + " LuaBehaviour." + what, e.what());
    }
}

void LuaBehaviour::Awake() {
    LuaManager* mgr = nullptr;
    try {
        mgr = GetLuaManager();
    } catch (const ShellError& e) {
        engine::Log::Warning(std::string("LuaBehaviour stays inert: ") + e.what());
        return;
    }
    // The manager can outlive its VM: LuaManager::Close resets the state, and GetLuaState then
    // gives null.
    if (!mgr || !mgr->GetLuaState() || !mgr->GetLuaState()->IsOpen()) return;
    lua::LuaFunction create = mgr->GetLuaState()->GetFunction("NewMonoLuaObj");
    if (!create) return;
    try {
        auto results = create.CallResults(GetObjectName(), &GetSceneObject());
        create.Release();
        // Only a table is accepted as the first result; with no result or another type m_LuaChunk
        // stays empty and nothing is bound.
        if (!results.empty() && results[0].IsRef() && results[0].AsRef().Type() == LUA_TTABLE)
            m_LuaChunk = lua::LuaTable(results[0].AsRef());
    } catch (const std::exception& e) {
        lua::LogScriptError(GetObjectName() + " NewMonoLuaObj", e.what());
        return;
    }
    if (!m_LuaChunk) return;
    // Awake runs before the lookups below, so functions it adds to the table or replaces there are
    // the ones bound. A handler replaced in the table after this method is not picked up, because
    // the members keep the functions found here.
    if (lua::LuaFunction awake = m_LuaChunk.GetFunction("Awake")) {
        Forward(awake, "Awake");
        awake.Release();
    }
    m_Start = m_LuaChunk.GetFunction("Start");
    m_Update = m_LuaChunk.GetFunction("Update");
    m_LateUpdate = m_LuaChunk.GetFunction("LateUpdate");
    m_FixedUpdate = m_LuaChunk.GetFunction("FixedUpdate");
    m_OnEnable = m_LuaChunk.GetFunction("OnEnable");
    m_OnDisable = m_LuaChunk.GetFunction("OnDisable");
    m_OnTriggerEnter = m_LuaChunk.GetFunction("OnTriggerEnter");
    m_OnTriggerExit = m_LuaChunk.GetFunction("OnTriggerExit");
    m_OnTriggerStay = m_LuaChunk.GetFunction("OnTriggerStay");
    m_OnCollisionEnter = m_LuaChunk.GetFunction("OnCollisionEnter");
    m_OnCollisionExit = m_LuaChunk.GetFunction("OnCollisionExit");
    m_OnCollisionStay = m_LuaChunk.GetFunction("OnCollisionStay");
    m_OnDestroy = m_LuaChunk.GetFunction("OnDestroy");
    m_OnLuaAnimCb = m_LuaChunk.GetFunction("OnLuaAnimCb");
    m_OnLuaAnimCbEx = m_LuaChunk.GetFunction("OnLuaAnimCbEx");
    m_OnAppFocus = m_LuaChunk.GetFunction("OnApplicationFocus");
    m_OnAppPause = m_LuaChunk.GetFunction("OnApplicationPause");
}

void LuaBehaviour::Start() {
    lua::LuaFunction start = std::move(m_Start);  // called once, then released
    Forward(start, "Start");
    start.Release();
}

void LuaBehaviour::Update() { Forward(m_Update, "Update"); }
void LuaBehaviour::LateUpdate() { Forward(m_LateUpdate, "LateUpdate"); }
void LuaBehaviour::FixedUpdate() { Forward(m_FixedUpdate, "FixedUpdate"); }
void LuaBehaviour::OnEnable() { Forward(m_OnEnable, "OnEnable"); }
void LuaBehaviour::OnDisable() { Forward(m_OnDisable, "OnDisable"); }
void LuaBehaviour::OnApplicationFocus(bool) { Forward(m_OnAppFocus, "OnApplicationFocus"); }
void LuaBehaviour::OnApplicationPause(bool) { Forward(m_OnAppPause, "OnApplicationPause"); }
void LuaBehaviour::OnTriggerEnter(engine::Component* other) { Forward(m_OnTriggerEnter, "OnTriggerEnter", other); }
void LuaBehaviour::OnTriggerExit(engine::Component* other) { Forward(m_OnTriggerExit, "OnTriggerExit", other); }
void LuaBehaviour::OnTriggerStay(engine::Component* other) { Forward(m_OnTriggerStay, "OnTriggerStay", other); }
void LuaBehaviour::OnCollisionEnter(engine::Component* other) { Forward(m_OnCollisionEnter, "OnCollisionEnter", other); }
void LuaBehaviour::OnCollisionExit(engine::Component* other) { Forward(m_OnCollisionExit, "OnCollisionExit", other); }
void LuaBehaviour::OnCollisionStay(engine::Component* other) { Forward(m_OnCollisionStay, "OnCollisionStay", other); }

void LuaBehaviour::OnLuaAnimCb(const std::string& param) { Forward(m_OnLuaAnimCb, "OnLuaAnimCb", param); }

// Passes the caller object ahead of the text, so the script sees f(table, caller, param), while
// OnLuaAnimCb gives it f(table, param).
void LuaBehaviour::OnLuaAnimCbEx(engine::SceneObject* caller, const std::string& param) {
    Forward(m_OnLuaAnimCbEx, "OnLuaAnimCbEx", caller, param);
}

void LuaBehaviour::OnDestroy() {
    // The script's handler must run first, while its table and function are still held.
    Forward(m_OnDestroy, "OnDestroy");
    // m_Start is in the list because it is still held when the object goes before its Start. A new
    // handler member must be added here too, or its reference is not released with the others.
    for (lua::LuaFunction* f : {&m_Start, &m_Update, &m_LateUpdate, &m_FixedUpdate, &m_OnEnable, &m_OnDisable,
                                &m_OnTriggerEnter, &m_OnTriggerExit, &m_OnTriggerStay, &m_OnCollisionEnter,
                                &m_OnCollisionExit, &m_OnCollisionStay, &m_OnDestroy, &m_OnLuaAnimCb,
                                &m_OnLuaAnimCbEx, &m_OnAppFocus, &m_OnAppPause})
        f->Release();
    m_LuaChunk.Release();
}

}  // namespace kestrel
