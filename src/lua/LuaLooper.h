#pragma once
#include <memory>

#include "engine/Behaviour.h"
#include "lua/LuaRef.h"

namespace kestrel::lua {

class LuaState;

// The per-frame driver of a VM's frame event tables: from its start on it raises
// "UpdateBeat" once per frame (with the frame's delta and unscaled delta), "LateUpdateBeat"
// once per frame after all updates and "FixedUpdateBeat" once per fixed step (with the fixed
// delta). The tables are looked up when it starts; a missing one is logged as
// "Lua table {0} not exists" and not raised.
class LuaLooper : public engine::Behaviour {
    KESTREL_COMPONENT(LuaLooper, engine::Behaviour)

public:
    void Bind(LuaState* state);

    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void FixedUpdate() override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eFixed | eUpdate | eLate; }

private:
    void Raise(const LuaTable& event, double a, double b, int nargs);
    LuaState* m_state = nullptr;
    std::weak_ptr<VmCore> m_core;
    LuaTable m_update, m_lateUpdate, m_fixedUpdate;
    bool m_bStarted = false;
};

}  // namespace kestrel::lua
