#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/Vector3.h"
#include "lua/LuaRef.h"

namespace kestrel {

// The value-change relay of an object: every control on the object that was registered
// through LuaUIEventListener reports its changes here, and the relay passes them to the one
// script function it holds (the last one registered).
class UIValueChangeEvent : public engine::Behaviour {
    KESTREL_COMPONENT(UIValueChangeEvent, engine::Behaviour)

public:
    lua::LuaFunction luaCallBack;
    int scrollListenerId = 0;  // the relay's listener on the object's scroll view, 0 when none

    void SetLuaFunc(lua::LuaFunction func) { luaCallBack = std::move(func); }
    void OnInt(int v) { Relay(v); }
    void OnFloat(float v) { Relay(v); }
    void OnBool(bool v) { Relay(v); }
    void OnText(std::string v) { Relay(v); }
    void OnVector2(engine::Vector2 v) { Relay(v); }

    void OnDestroy() override { luaCallBack.Release(); }
    unsigned WantedFrameSteps() const override { return eNone; }

private:
    template <class V>
    void Relay(const V& v);
};

}  // namespace kestrel
