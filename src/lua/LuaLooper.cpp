/*
 * Calls three script event tables from the engine's frame callbacks. Bind has to come before
 * Start, which looks the tables up through the bound state; until Start succeeds the callbacks do
 * nothing. A script error is logged in Raise, so it does not escape into the frame.
 */
#include "lua/LuaLooper.h"

#include "engine/Log.h"
#include "engine/Time.h"
#include "lua/LuaState.h"

namespace kestrel::lua {

void LuaLooper::Bind(LuaState* state) {
    m_state = state;
    m_core = state ? state->Core() : std::shared_ptr<VmCore>();
}

void LuaLooper::Start() {
    auto core = m_core.lock();
    // The weak core is tested first because it tells whether the VM still lives before the raw
    // m_state is used.
    if (!core || !core->L || !m_state) return;
    m_update = m_state->GetTable("UpdateBeat");
    m_lateUpdate = m_state->GetTable("LateUpdateBeat");
    m_fixedUpdate = m_state->GetTable("FixedUpdateBeat");
    m_bStarted = true;
}

void LuaLooper::Raise(const LuaTable& event, double a, double b, int nargs) {
    // Null for a missing table or a closed VM, so that event is skipped.
    lua_State* L = event.State();
    if (!L) return;
    int top = lua_gettop(L);
    event.Push(L);
    lua_pushnumber(L, a);
    if (nargs > 1) lua_pushnumber(L, b);
    try {
        LuaFunction::PCall(L, nargs, 0);
    } catch (const std::exception& e) {
        LogScriptError("frame event", e.what());
    }
    lua_settop(L, top);
}

void LuaLooper::Update() {
    if (m_bStarted) Raise(m_update, engine::Time::GetDeltaTime(), engine::Time::GetUnscaledDeltaTime(), 2);
}

void LuaLooper::LateUpdate() {
    if (m_bStarted) Raise(m_lateUpdate, engine::Time::GetDeltaTime(), engine::Time::GetUnscaledDeltaTime(), 2);
}

void LuaLooper::FixedUpdate() {
    if (m_bStarted) Raise(m_fixedUpdate, engine::Time::GetFixedDeltaTime(), 0, 1);
}

void LuaLooper::OnDestroy() {
    m_update.Release();
    m_lateUpdate.Release();
    m_fixedUpdate.Release();
    m_bStarted = false;
    m_state = nullptr;
}

}  // namespace kestrel::lua
