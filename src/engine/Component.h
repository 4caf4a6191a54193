#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/Object.h"
#include "engine/Ref.h"

namespace engine {

class SceneObject;

// Declares the class name a component is found by (GetComponent("LuaBehaviour")) and created
// from in prefabs.
#define KESTREL_COMPONENT(ClassName, BaseName)                                           \
public:                                                                                  \
    static constexpr const char* kTypeName = #ClassName;                                 \
    const char* TypeName() const override { return kTypeName; }                          \
    bool IsTypeName(std::string_view n) const override {                                 \
        return n == kTypeName || BaseName::IsTypeName(n);                                \
    }                                                                                    \
                                                                                         \
private:

// A piece of behaviour or data attached to a scene object. The engine calls the lifecycle steps:
//   Awake      once, inside AddComponent on an active object, or when the object first becomes active;
//   OnEnable   after Awake and whenever the component becomes active and enabled again;
//   Start      once, at the beginning of the first frame in which it is active and enabled;
//   FixedUpdate, Update, LateUpdate, OnGUI   per frame while active and enabled;
//   OnDisable  when it stops being active and enabled (also before destruction);
//   OnDestroy  once, when it is destroyed, if Awake ran.
class Component : public Object {
public:
    static constexpr const char* kTypeName = "Component";
    virtual const char* TypeName() const { return kTypeName; }
    // True for the class's own name and the names of its bases.
    virtual bool IsTypeName(std::string_view n) const { return n == kTypeName; }

    // A new component of the same class with the same settings, for instantiating a tree.
    // The default creates a fresh one through the component registry and calls CopyFrom.
    virtual std::unique_ptr<Component> Clone() const;
    virtual void CopyFrom(const Component& source) {}

    SceneObject& GetSceneObject() const { return *m_owner; }
    // The owner's name: components share their object's name.
    const std::string& GetObjectName() const;

    // Components without an enable flag count as always enabled.
    virtual bool IsEnabled() const { return true; }
    bool IsActiveAndEnabled() const;


    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void FixedUpdate() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnGUI() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool bPaused) {}
    virtual void OnApplicationFocus(bool bFocused) {}
    virtual void OnApplicationQuit() {}

    // Which per-frame steps this class takes part in; classes that override none of the
    // per-frame steps can say so and cost nothing per frame.
    enum FrameSteps : unsigned { eNone = 0, eFixed = 1, eUpdate = 2, eLate = 4, eGui = 8, eAll = 15 };
    virtual unsigned WantedFrameSteps() const { return eAll; }

protected:
    friend class SceneObject;
    friend class Scene;
    void NotifyEnabledChanged();

private:
    SceneObject* m_owner = nullptr;
    bool m_bAwoken = false;
    bool m_bStarted = false;
    bool m_bEnableNotified = false;
    bool m_bStartQueued = false;
    size_t m_registryIndex = SIZE_MAX;
};

}  // namespace engine
