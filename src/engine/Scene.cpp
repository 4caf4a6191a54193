/*
 * Owns a tree of scene objects and runs the callbacks of their components. Register puts a
 * component into m_registry and one list per frame step it wants; the Run methods walk those lists
 * by index while callbacks may create or destroy things. Destruction therefore leaves null holes,
 * and Compact closes them at the end of RunDeferredDestructions, when no step may be walking the
 * lists. Destroy only queues its target, while DestroyImmediate and scene teardown go straight to
 * DestroyObjectNow or DestroyComponentNow.
 */
#include "engine/Scene.h"

#include <algorithm>

#include "engine/Behaviour.h"
#include "engine/RoutineScheduler.h"

namespace engine {

Scene::Scene(RoutineScheduler& scheduler) : m_scheduler(scheduler) {}

Scene::~Scene() { DestroyAll(); }

// The new object belongs to its parent, or to m_roots without one; the returned reference owns
// nothing. A child takes over the parent's active state, so one made under an inactive parent
// starts inactive.
SceneObject& Scene::CreateObject(std::string name, SceneObject* parent) {
    std::unique_ptr<SceneObject> o(new SceneObject(*this, std::move(name)));
    SceneObject& ref = *o;
    if (parent) {
        o->m_parent = parent;
        o->m_bActiveInHierarchy = parent->m_bActiveInHierarchy;
        parent->m_children.push_back(std::move(o));
    } else {
        m_roots.push_back(std::move(o));
    }
    return ref;
}

void Scene::AdoptRoot(std::unique_ptr<SceneObject> object) {
    object->m_parent = nullptr;
    m_roots.push_back(std::move(object));
}

// Hands ownership to the caller without running callbacks or unregistering components. Returns
// null for an object that is not a root, including a child.
std::unique_ptr<SceneObject> Scene::ReleaseRoot(SceneObject* object) {
    auto it = std::find_if(m_roots.begin(), m_roots.end(), [object](auto& r) { return r.get() == object; });
    if (it == m_roots.end()) return nullptr;
    auto o = std::move(*it);
    m_roots.erase(it);
    return o;
}

namespace {
// Searches depth first, the object before its children. An inactive or destroyed object hides its
// whole subtree.
SceneObject* FindByName(SceneObject* o, std::string_view name) {
    if (!o->IsActiveInHierarchy() || o->IsDestroyed()) return nullptr;
    if (o->GetName() == name) return o;
    for (size_t i = 0; i < o->GetChildCount(); ++i)
        if (auto* f = FindByName(o->GetChild(i), name)) return f;
    return nullptr;
}
void CollectTagged(SceneObject* o, std::string_view tag, std::vector<SceneObject*>& out) {
    if (!o->IsActiveInHierarchy() || o->IsDestroyed()) return;
    if (o->GetTag() == tag) out.push_back(o);
    for (size_t i = 0; i < o->GetChildCount(); ++i) CollectTagged(o->GetChild(i), tag, out);
}
Component* FindComponentIn(SceneObject* o, std::string_view typeName) {
    if (!o->IsActiveInHierarchy() || o->IsDestroyed()) return nullptr;
    if (auto* c = o->GetComponent(typeName)) return c;
    for (size_t i = 0; i < o->GetChildCount(); ++i)
        if (auto* c = FindComponentIn(o->GetChild(i), typeName)) return c;
    return nullptr;
}
}  // namespace

// Looks up active objects in three ways. "Lamp" searches every tree by name, "/Lamp" accepts only
// a root, and "Room/Desk/Lamp" takes a root called Room and asks it for "Desk/Lamp". Several roots
// may share a name, so the search goes on to the next one when the rest of the path fails.
SceneObject* Scene::Find(std::string_view path) const {
    const bool bRootsOnly = !path.empty() && path.front() == '/';
    if (bRootsOnly) path.remove_prefix(1);
    if (path.empty()) return nullptr;
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        for (auto& r : m_roots) {
            if (bRootsOnly) {
                if (r->GetName() == path && r->IsActiveInHierarchy() && !r->IsDestroyed()) return r.get();
            } else if (auto* f = FindByName(r.get(), path)) {
                return f;
            }
        }
        return nullptr;
    }
    const std::string_view rootName = path.substr(0, slash);
    for (auto& r : m_roots) {
        if (r->GetName() != rootName || r->IsDestroyed()) continue;
        SceneObject* f = r->Find(path.substr(slash + 1));
        // A path that leads back to the root itself is not a match for something below it.
        if (f && f != r.get() && f->IsActiveInHierarchy()) return f;
    }
    return nullptr;
}

SceneObject* Scene::FindWithTag(std::string_view tag) const {
    auto all = FindAllWithTag(tag);
    return all.empty() ? nullptr : all.front();
}

std::vector<SceneObject*> Scene::FindAllWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    for (auto& r : m_roots) CollectTagged(r.get(), tag, out);
    return out;
}

Component* Scene::FindComponent(std::string_view typeName) const {
    for (auto& r : m_roots)
        if (auto* c = FindComponentIn(r.get(), typeName)) return c;
    return nullptr;
}

// WantedFrameSteps is a bit mask: a value of 6 has bits 1 and 2 set, so the component joins the
// Update and LateUpdate lists. The slot numbers are kept in the component so that Unregister needs
// no search.
void Scene::Register(Component* c) {
    c->m_registryIndex = m_registry.size();
    m_registry.push_back(c);
    const unsigned wanted = c->WantedFrameSteps();
    for (int k = 0; k < Component::kFrameStepCount; ++k) {
        if (!(wanted & (1u << k))) continue;
        c->m_stepIndex[k] = m_stepLists[k].size();
        m_stepLists[k].push_back(c);
    }
}

// Empties slots instead of erasing them, because a pass may be walking the same list by index. The
// comparison with c makes a second call harmless, as SIZE_MAX fails the bounds check.
void Scene::Unregister(Component* c) {
    if (c->m_registryIndex < m_registry.size() && m_registry[c->m_registryIndex] == c) {
        m_registry[c->m_registryIndex] = nullptr;
        m_bRegistryHoles = true;
    }
    c->m_registryIndex = SIZE_MAX;
    for (int k = 0; k < Component::kFrameStepCount; ++k) {
        const size_t i = c->m_stepIndex[k];
        if (i < m_stepLists[k].size() && m_stepLists[k][i] == c) {
            m_stepLists[k][i] = nullptr;
            m_bStepHoles = true;
        }
        c->m_stepIndex[k] = SIZE_MAX;
    }
}

// The two flags keep a component from being queued twice or started twice.
void Scene::QueueStart(Component* c) {
    if (c->m_bStarted || c->m_bStartQueued) return;
    c->m_bStartQueued = true;
    m_pendingStarts.emplace_back(c);
}

size_t Scene::LiveComponentCount() const {
    return std::count_if(m_registry.begin(), m_registry.end(), [](Component* c) { return c != nullptr; });
}

// step is a mask of step bits, not an index; a component in two of the chosen lists counts twice.
size_t Scene::FrameStepListSize(unsigned step) const {
    size_t n = 0;
    for (int k = 0; k < Component::kFrameStepCount; ++k)
        if (step & (1u << k))
            n += std::count_if(m_stepLists[k].begin(), m_stepLists[k].end(), [](Component* c) { return c != nullptr; });
    return n;
}

void Scene::RunPendingStarts() {
    // Components queued while these run start in the next frame.
    std::vector<Ref<Component>> batch;
    batch.swap(m_pendingStarts);
    for (auto& ref : batch) {
        Component* c = ref.Get();
        // Destroyed since it was queued.
        if (!c) continue;
        c->m_bStartQueued = false;
        if (c->m_bStarted || !c->IsActiveAndEnabled()) continue;  // queued again when enabled
        // Set before the call, so that a QueueStart made from within Start has no effect.
        c->m_bStarted = true;
        c->RunStep("Start", &Component::Start);
    }
}

// Walks by index because a callback can register components and make the vector reallocate. The
// list must not shrink during the pass, so Compact and DestroyAll must not be reached from a step.
void Scene::RunFrameStep(int k, const char* stepName, void (Component::*fn)()) {
    const unsigned bit = 1u << k;
    auto& list = m_stepLists[k];
    const size_t n = list.size();  // components added during the pass wait a frame
    for (size_t i = 0; i < n; ++i) {
        Component* c = list[i];
        // Destroyed components have left the list already.
        if (!c || !c->m_bStarted || !c->m_owner->IsActiveInHierarchy() || !c->IsEnabled()) continue;
        c->RunStep(stepName, fn);
        // Still in its slot means still alive (destruction empties the slot at once).
        if (list[i] == c && (c->m_skippedSteps & bit)) {
            // The component has flagged this step as skipped, so it leaves the list and later
            // frames no longer visit it.
            list[i] = nullptr;
            c->m_stepIndex[k] = SIZE_MAX;
            m_bStepHoles = true;
        }
    }
}

// The numbers here are the bit positions used by WantedFrameSteps and m_skippedSteps; both sides
// must change together.
void Scene::RunFixedUpdate() { RunFrameStep(0, "FixedUpdate", &Component::FixedUpdate); }
void Scene::RunUpdate() { RunFrameStep(1, "Update", &Component::Update); }
void Scene::RunLateUpdate() { RunFrameStep(2, "LateUpdate", &Component::LateUpdate); }
void Scene::RunGui() { RunFrameStep(3, "OnGUI", &Component::OnGUI); }

template <class Fn>
static void ForEachLive(std::vector<Component*>& registry, Fn&& fn) {
    // Components registered by the callbacks lie beyond n and do not hear this broadcast.
    const size_t n = registry.size();
    for (size_t i = 0; i < n; ++i)
        if (Component* c = registry[i]; c && c->IsActiveAndEnabled()) fn(c);
}

void Scene::BroadcastPause(bool b) {
    ForEachLive(m_registry, [b](Component* c) { c->RunStep("OnApplicationPause", [c, b] { c->OnApplicationPause(b); }); });
}
void Scene::BroadcastFocus(bool b) {
    ForEachLive(m_registry, [b](Component* c) { c->RunStep("OnApplicationFocus", [c, b] { c->OnApplicationFocus(b); }); });
}
void Scene::BroadcastQuit() {
    ForEachLive(m_registry, [](Component* c) { c->RunStep("OnApplicationQuit", &Component::OnApplicationQuit); });
}

// Queues the object for RunDeferredDestructions. The pending flag keeps it from being queued
// twice.
void Scene::Destroy(SceneObject* object) {
    if (!object || object->IsDestroyed() || object->m_bDestroyPending) return;
    object->m_bDestroyPending = true;
    m_destroyObjects.emplace_back(object);
}

void Scene::Destroy(Component* component) {
    if (!component || component->IsDestroyed() || component->m_bDestroyPending) return;
    component->m_bDestroyPending = true;
    m_destroyComponents.emplace_back(component);
}

void Scene::DestroyImmediate(SceneObject* object) {
    if (object && !object->IsDestroyed()) DestroyObjectNow(object);
}

void Scene::DestroyImmediate(Component* component) {
    if (component && !component->IsDestroyed()) DestroyComponentNow(component);
}

namespace {
// Parents come before children. Unlike the searches above, this includes inactive objects, which
// must be destroyed too.
void CollectTree(SceneObject* o, std::vector<SceneObject*>& out) {
    out.push_back(o);
    for (size_t i = 0; i < o->GetChildCount(); ++i) CollectTree(o->GetChild(i), out);
}
}  // namespace

// Destroys a whole tree in three passes, so that every OnDisable runs before the first OnDestroy
// and no memory is freed while those callbacks run. Callbacks may themselves destroy parts of the
// tree, which is why components are held through Ref and tested before each use.
void Scene::DestroyObjectNow(SceneObject* object) {
    Ref<SceneObject> alive(object);
    // 1. Everything in the tree stops: routines end, enabled components hear OnDisable.
    std::vector<SceneObject*> tree;
    CollectTree(object, tree);
    std::vector<Ref<Component>> comps;
    for (SceneObject* o : tree) {
        o->m_bDestroyPending = true;
        for (auto& c : o->m_components) comps.emplace_back(c.get());
    }
    for (auto& c : comps) {
        if (!c) continue;
        if (auto* b = dynamic_cast<Behaviour*>(c.Get())) m_scheduler.ForgetOwner(b);
        if (c->m_bEnableNotified) {
            // Cleared before the call, so a nested destruction from inside OnDisable does not
            // notify the component again.
            c->m_bEnableNotified = false;
            c->RunStep("OnDisable", &Component::OnDisable);
        }
    }
    // 2. OnDestroy for every component that woke.
    for (auto& c : comps) {
        if (c && c->m_bAwoken && !c->IsDestroyed()) {
            c->m_bAwoken = false;
            c->RunStep("OnDestroy", &Component::OnDestroy);
        }
    }
    if (!alive) return;  // a callback destroyed the tree itself
    // 3. The whole tree as it is now (callbacks may have added to it) leaves the registry.
    tree.clear();
    CollectTree(object, tree);
    for (SceneObject* o : tree) {
        for (auto& c : o->m_components) {
            // Repeated because OnDisable or OnDestroy may have started new routines or invokes.
            if (auto* b = dynamic_cast<Behaviour*>(c.get())) m_scheduler.ForgetOwner(b);
            Unregister(c.get());
            c->MarkDead();
        }
        o->MarkDead();
    }
    // Everything is marked dead by now, so destructors run by this release see no live references
    // into the tree.
    auto owned = object->DetachFromParent();
    owned.reset();
}

// Follows the same order as for an object: routines, OnDisable, OnDestroy, registry, memory. A
// callback may destroy the component, hence the checks of alive.
void Scene::DestroyComponentNow(Component* c) {
    Ref<Component> alive(c);
    if (auto* b = dynamic_cast<Behaviour*>(c)) m_scheduler.ForgetOwner(b);
    if (c->m_bEnableNotified) {
        c->m_bEnableNotified = false;
        c->RunStep("OnDisable", &Component::OnDisable);
    }
    if (alive && c->m_bAwoken) {
        c->m_bAwoken = false;
        c->RunStep("OnDestroy", &Component::OnDestroy);
    }
    if (!alive) return;
    if (auto* b = dynamic_cast<Behaviour*>(c)) m_scheduler.ForgetOwner(b);
    Unregister(c);
    c->MarkDead();
    auto& list = c->m_owner->m_components;
    auto it = std::find_if(list.begin(), list.end(), [c](auto& p) { return p.get() == c; });
    if (it != list.end()) list.erase(it);
}

void Scene::RunDeferredDestructions() {
    // Destructions requested by these callbacks run in the same pass.
    while (!m_destroyObjects.empty() || !m_destroyComponents.empty()) {
        std::vector<Ref<Component>> comps;
        // Swapped out so that requests made by the callbacks collect in an empty list, which the
        // outer loop picks up.
        comps.swap(m_destroyComponents);
        for (auto& c : comps)
            if (c) DestroyComponentNow(c.Get());
        std::vector<Ref<SceneObject>> objs;
        objs.swap(m_destroyObjects);
        for (auto& o : objs)
            if (o) DestroyObjectNow(o.Get());
    }
    Compact();
}

// Removes the holes in order, so components keep their relative call order, and renumbers the
// stored slots: in a list of A, null, B, the slot of B goes from 2 to 1.
void Scene::Compact() {
    if (m_bRegistryHoles) {
        std::erase(m_registry, nullptr);
        for (size_t i = 0; i < m_registry.size(); ++i) m_registry[i]->m_registryIndex = i;
        m_bRegistryHoles = false;
    }
    if (m_bStepHoles) {
        for (int k = 0; k < Component::kFrameStepCount; ++k) {
            auto& list = m_stepLists[k];
            std::erase(list, nullptr);
            for (size_t i = 0; i < list.size(); ++i) list[i]->m_stepIndex[k] = i;
        }
        m_bStepHoles = false;
    }
}

// Copies the roots first, because each destruction removes one from m_roots. The survival flag is
// read on roots only; children share the fate of their root.
void Scene::ClearForSceneChange() {
    std::vector<Ref<SceneObject>> doomed;
    for (auto& r : m_roots)
        if (!r->m_bSurvivesSceneChange) doomed.emplace_back(r.get());
    for (auto& o : doomed)
        if (o) DestroyObjectNow(o.Get());
}

// Destroys from the last root to the first and checks the list each time, so roots created by
// callbacks go as well. The flag stops a callback from starting a second teardown inside this one.
void Scene::DestroyAll() {
    if (m_bTearingDown) return;
    m_bTearingDown = true;
    while (!m_roots.empty()) DestroyObjectNow(m_roots.back().get());
    m_destroyObjects.clear();
    m_destroyComponents.clear();
    m_registry.clear();
    for (auto& list : m_stepLists) list.clear();
    m_pendingStarts.clear();
    m_bTearingDown = false;
}

}  // namespace engine
