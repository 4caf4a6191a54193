#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/SceneObject.h"

namespace engine {

class RoutineScheduler;

// The live scene: root objects, the per-frame registry of components and the queues of
// pending starts and deferred destructions.
class Scene {
public:
    explicit Scene(RoutineScheduler& scheduler);
    ~Scene();

    SceneObject& CreateObject(std::string name, SceneObject* parent);
    size_t GetRootCount() const { return m_roots.size(); }
    SceneObject* GetRoot(size_t i) const { return i < m_roots.size() ? m_roots[i].get() : nullptr; }
    // Active objects only, like a player would see them. A plain name matches an object at any
    // depth; "a/b" walks from a root named "a"; "/a" matches root objects only.
    SceneObject* Find(std::string_view path) const;
    SceneObject* FindWithTag(std::string_view tag) const;
    std::vector<SceneObject*> FindAllWithTag(std::string_view tag) const;
    template <class T>
    T* FindComponent() const {
        for (auto& r : m_roots)
            if (auto* t = r->GetComponentInChildren<T>()) return t;
        return nullptr;
    }
    Component* FindComponent(std::string_view typeName) const;

    // Deferred destruction: the object or component goes at the end of the frame.
    void Destroy(SceneObject* object);
    void Destroy(Component* component);
    void DestroyImmediate(SceneObject* object);
    void DestroyImmediate(Component* component);
    // Destroys every root not marked to survive a scene change.
    void ClearForSceneChange();
    void DestroyAll();

    // Frame phases.
    void RunPendingStarts();
    void RunFixedUpdate();
    void RunUpdate();
    void RunLateUpdate();
    void RunGui();
    void RunDeferredDestructions();
    void BroadcastPause(bool bPaused);
    void BroadcastFocus(bool bFocused);
    void BroadcastQuit();

    size_t LiveComponentCount() const;
    // Components currently in a per-frame step's list (Component::eUpdate...), for tests and
    // benchmarks: classes that do not override the step leave it after their first frame.
    size_t FrameStepListSize(unsigned step) const;
    RoutineScheduler& Scheduler() { return m_scheduler; }

private:
    friend class SceneObject;
    friend class Component;

    void Register(Component* c);
    void Unregister(Component* c);
    void QueueStart(Component* c);
    void AdoptRoot(std::unique_ptr<SceneObject> object);
    std::unique_ptr<SceneObject> ReleaseRoot(SceneObject* object);
    void DestroyObjectNow(SceneObject* object);
    void DestroyComponentNow(Component* component);
    void RunFrameStep(int stepIndex, const char* stepName, void (Component::*fn)());
    void Compact();

    RoutineScheduler& m_scheduler;
    std::vector<std::unique_ptr<SceneObject>> m_roots;
    std::vector<Component*> m_registry;  // creation order; null slots are compacted at frame end
    // One list per per-frame step, in creation order; null slots are compacted at frame end.
    std::vector<Component*> m_stepLists[Component::kFrameStepCount];
    bool m_bStepHoles = false;
    std::vector<Ref<Component>> m_pendingStarts;
    std::vector<Ref<SceneObject>> m_destroyObjects;
    std::vector<Ref<Component>> m_destroyComponents;
    bool m_bRegistryHoles = false;
    bool m_bTearingDown = false;
};

}  // namespace engine
