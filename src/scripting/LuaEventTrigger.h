#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "lua/LuaRef.h"

namespace kestrel {

// Forwards integer and text triggers to a script function, with the script's table first when
// one is set: f(chunk, trigger, value), else f(trigger, value).
class LuaEventTrigger : public engine::Behaviour {
    KESTREL_COMPONENT(LuaEventTrigger, engine::Behaviour)

public:
    unsigned WantedFrameSteps() const override { return eNone; }
    void OnDestroy() override;

    void SetLuaChunk(lua::LuaTable k) { luaChunk = std::move(k); }
    void SetLuaCbFunc(lua::LuaFunction f) { luaFunc = std::move(f); }
    void TriggerInt(int value);
    void TriggerString(const std::string& value);

    lua::LuaTable luaChunk;
    lua::LuaFunction luaFunc;

private:
    template <class V>
    void Trigger(const V& value);
};

}  // namespace kestrel
