#pragma once
#include <string>

#include "facades/View.h"
#include "lua/LuaRef.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

// Gives a scene object a Lua table: at creation it asks the scripts' "NewMonoLuaObj" for a
// table for this object, calls its "Awake", then binds the table's handler functions once and
// forwards the object's lifecycle, physics, animation, focus and pause events to them. Inert
// when the facade has no LuaManager or the scripts define no "NewMonoLuaObj". A handler's
// error is logged and ends that one call.
class LuaBehaviour : public View {
    KESTREL_COMPONENT(LuaBehaviour, View)

public:
    void Awake() override;
    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void FixedUpdate() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool bFocused) override;
    void OnApplicationPause(bool bPaused) override;
    void OnTriggerEnter(engine::Component* other) override;
    void OnTriggerExit(engine::Component* other) override;
    void OnTriggerStay(engine::Component* other) override;
    void OnCollisionEnter(engine::Component* other) override;
    void OnCollisionExit(engine::Component* other) override;
    void OnCollisionStay(engine::Component* other) override;

    const lua::LuaTable& GetChunk() const { return m_LuaChunk; }
    void OnLuaAnimCb(const std::string& param);
    void OnLuaAnimCbEx(engine::SceneObject* caller, const std::string& param);

private:
    template <class... A>
    void Forward(const lua::LuaFunction& handler, const char* what, const A&... args);

    lua::LuaTable m_LuaChunk;
    lua::LuaFunction m_Start, m_Update, m_LateUpdate, m_FixedUpdate, m_OnEnable, m_OnDisable;
    lua::LuaFunction m_OnTriggerEnter, m_OnTriggerExit, m_OnTriggerStay;
    lua::LuaFunction m_OnCollisionEnter, m_OnCollisionExit, m_OnCollisionStay;
    lua::LuaFunction m_OnDestroy, m_OnLuaAnimCb, m_OnLuaAnimCbEx, m_OnAppFocus, m_OnAppPause;
};

}  // namespace kestrel
