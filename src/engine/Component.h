#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/Object.h"
#include "engine/Ref.h"
#include "engine/SafeCall.h"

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
    std::unique_ptr<::engine::Component> CreateSameClass() const override {              \
        return ::engine::detail::MakeIfDefaultConstructible<ClassName>();                \
    }                                                                                    \
                                                                                         \
private:

class Component;
namespace detail {
template <class T>
std::unique_ptr<Component> MakeIfDefaultConstructible() {
    if constexpr (std::is_default_constructible_v<T>)
        return std::make_unique<T>();
    else
        return nullptr;
}
}  // namespace detail

// A piece of behaviour or data attached to a scene object. The engine calls the lifecycle steps:
//   Awake      once, inside AddComponent on an active object, or when the object first becomes active;
//   OnEnable   after Awake and whenever the component becomes active and enabled again;
//   Start      once, at the beginning of the first frame in which it is active and enabled;
//   FixedUpdate, Update, LateUpdate, OnGUI   per frame while active and enabled;
//   OnDisable  when it stops being active and enabled (also before destruction);
//   OnDestroy  once, when it is destroyed, if Awake ran.
// An exception thrown from any step is logged at exception level and the engine carries on (the
// remaining steps still run).
//
// The base per-frame steps are empty and tell the engine that the class takes no part in that
// step: after their first call the component leaves that step's list and costs nothing there.
// An override must therefore not call Component::Update() (or the other base steps).
class Component : public Object {
public:
    static constexpr const char* kTypeName = "Component";
    virtual const char* TypeName() const { return kTypeName; }
    // True for the class's own name and the names of its bases.
    virtual bool IsTypeName(std::string_view n) const { return n == kTypeName; }

    // A new component of the same class with the same settings, for instantiating a tree.
    // The default creates the same class (default constructor, or the component registry)
    // and calls CopyFrom; nullptr when the class cannot be created that way.
    virtual std::unique_ptr<Component> Clone() const;
    virtual void CopyFrom(const Component& source) {}
    // A fresh, default-constructed component of exactly this class (KESTREL_COMPONENT provides
    // it), or nullptr.
    virtual std::unique_ptr<Component> CreateSameClass() const { return nullptr; }

    SceneObject& GetSceneObject() const { return *m_owner; }
    // The owner's name: components share their object's name.
    const std::string& GetObjectName() const;

    // Components without an enable flag count as always enabled.
    virtual bool IsEnabled() const { return true; }
    bool IsActiveAndEnabled() const;


    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void FixedUpdate() { m_skippedSteps |= eFixed; }
    virtual void Update() { m_skippedSteps |= eUpdate; }
    virtual void LateUpdate() { m_skippedSteps |= eLate; }
    virtual void OnGUI() { m_skippedSteps |= eGui; }
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool bPaused) {}
    virtual void OnApplicationFocus(bool bFocused) {}
    virtual void OnApplicationQuit() {}
    // Physics notifications with the other body's component. The headless engine simulates no
    // physics; a physics layer (or a test) raises them.
    virtual void OnTriggerEnter(Component* other) {}
    virtual void OnTriggerExit(Component* other) {}
    virtual void OnTriggerStay(Component* other) {}
    virtual void OnCollisionEnter(Component* other) {}
    virtual void OnCollisionExit(Component* other) {}
    virtual void OnCollisionStay(Component* other) {}

    // Which per-frame steps this class may take part in (read once, when it is added). Steps
    // that are not overridden drop out by themselves; this only lets a class opt out at once.
    enum FrameSteps : unsigned { eNone = 0, eFixed = 1, eUpdate = 2, eLate = 4, eGui = 8, eAll = 15 };
    static constexpr int kFrameStepCount = 4;
    virtual unsigned WantedFrameSteps() const { return eAll; }

    // "Class.Step (path/of/object)", for messages about this component.
    std::string DescribeStep(const char* step) const;

    bool HasAwoken() const { return m_bAwoken; }
    bool HasStarted() const { return m_bStarted; }

protected:
    friend class SceneObject;
    friend class Scene;
    void NotifyEnabledChanged();

    // Calls one lifecycle step; an exception is logged (with the step, class and object path)
    // and swallowed. Returns false when the step threw.
    bool RunStep(const char* step, void (Component::*fn)()) {
        return SafeCall([this, fn] { (this->*fn)(); }, [this, step] { return DescribeStep(step); });
    }
    template <class Fn>
    bool RunStep(const char* step, Fn&& fn) {
        return SafeCall(std::forward<Fn>(fn), [this, step] { return DescribeStep(step); });
    }

private:
    SceneObject* m_owner = nullptr;
    bool m_bAwoken = false;
    bool m_bStarted = false;
    bool m_bEnableNotified = false;
    bool m_bStartQueued = false;
    unsigned m_skippedSteps = 0;  // steps whose base (empty) implementation ran
    size_t m_registryIndex = SIZE_MAX;
    size_t m_stepIndex[kFrameStepCount] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

}  // namespace engine
