/*
 * Keeps the ownership tree of scene objects and drives the component callbacks that depend on
 * whether an object is active. Objects are held by unique pointers, either in a parent's child
 * list or in the scene's root list, and reparenting takes the object out of one before putting it
 * into the other. A change of active state flows from SetActive or SetParent through
 * UpdateActiveInHierarchy, which notifies the object's own components first and then goes down to
 * the children. Awake, OnEnable and OnDisable can change the tree in the middle of these walks, so
 * the walks hold Ref handles and test them again afterwards.
 */
#include "engine/SceneObject.h"

#include <algorithm>

#include "engine/Behaviour.h"
#include "engine/ComponentRegistry.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/RoutineScheduler.h"
#include "engine/Scene.h"

namespace engine {

SceneObject::SceneObject(Scene& scene, std::string name) : m_scene(scene) { m_name = std::move(name); }

SceneObject::~SceneObject() {
    // Children first, then components, as the tree was built.
    m_children.clear();
    m_components.clear();
}

Ref<SceneObject> SceneObject::Create(std::string name, SceneObject* parent) {
    Scene& scene = parent ? parent->m_scene : Engine::Current().GetScene();
    return Ref<SceneObject>(&scene.CreateObject(std::move(name), parent));
}

bool SceneObject::SurvivesSceneChange() const {
    const SceneObject* o = this;
    while (o->m_parent) o = o->m_parent;
    // Only the root's flag counts: one set on a child has no effect while that child has a parent.
    return o->m_bSurvivesSceneChange;
}

SceneObject* SceneObject::GetChild(size_t index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

int SceneObject::GetSiblingIndex() const {
    if (!m_parent) {
        for (size_t i = 0; i < m_scene.GetRootCount(); ++i)
            if (m_scene.GetRoot(i) == this) return static_cast<int>(i);
        return -1;
    }
    for (size_t i = 0; i < m_parent->m_children.size(); ++i)
        if (m_parent->m_children[i].get() == this) return static_cast<int>(i);
    return -1;
}

void SceneObject::SetSiblingIndex(size_t index) {
    if (!m_parent) return;
    auto& siblings = m_parent->m_children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](auto& c) { return c.get() == this; });
    if (it == siblings.end()) return;
    auto self = std::move(*it);
    siblings.erase(it);
    // Clamped after the removal, so the index refers to the list without this object: with three
    // siblings, index 5 becomes 2, which is the end.
    index = std::min(index, siblings.size());
    siblings.insert(siblings.begin() + static_cast<long>(index), std::move(self));
}

std::unique_ptr<SceneObject> SceneObject::DetachFromParent() {
    if (!m_parent) return m_scene.ReleaseRoot(this);
    auto& siblings = m_parent->m_children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](auto& c) { return c.get() == this; });
    std::unique_ptr<SceneObject> self;
    if (it != siblings.end()) {
        self = std::move(*it);
        siblings.erase(it);
    }
    m_parent = nullptr;
    return self;
}

void SceneObject::SetParent(SceneObject* newParent) {
    if (newParent == m_parent || IsDestroyed()) return;
    if (newParent && (newParent->IsDestroyed() || &newParent->m_scene != &m_scene)) {
        Log::Error("SetParent: the new parent of " + GetPath() + " is destroyed");
        return;
    }
    // Walks up from the new parent before anything is detached. If this object were among the
    // ancestors, the subtree would end up owning itself, cut off from the roots.
    for (SceneObject* p = newParent; p; p = p->m_parent) {
        if (p == this) {
            Log::Error("SetParent: an object cannot become a child of its own subtree: " + GetPath());
            return;
        }
    }
    auto self = DetachFromParent();
    if (!self) return;
    if (newParent) {
        m_parent = newParent;
        newParent->m_children.push_back(std::move(self));
    } else {
        m_scene.AdoptRoot(std::move(self));
    }
    // Runs after the move because the effective state depends on the new parent. A root has
    // nothing above it to switch it off, so it passes true.
    UpdateActiveInHierarchy(m_parent ? m_parent->m_bActiveInHierarchy : true);
}

void SceneObject::DetachChildren() {
    // SetParent removes entries from m_children and may run callbacks, so the loop works on a
    // snapshot of handles. A child that is gone or has been moved elsewhere by then is skipped.
    std::vector<Ref<SceneObject>> children;
    for (auto& c : m_children) children.emplace_back(c.get());
    for (auto& c : children)
        if (c && c->m_parent == this) c->SetParent(nullptr);
}

SceneObject* SceneObject::GetRoot() {
    SceneObject* o = this;
    while (o->m_parent) o = o->m_parent;
    return o;
}

SceneObject* SceneObject::FindChild(std::string_view name) const {
    for (auto& c : m_children)
        if (c->m_name == name && !c->IsDestroyed()) return c.get();
    return nullptr;
}

SceneObject* SceneObject::Find(std::string_view path) const {
    const SceneObject* cur = this;
    while (!path.empty() && cur) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // Empty parts are skipped, so "a//b" and "/a/b" resolve like "a/b": first "a" below this
        // object, then "b" below that. Inactive children match too, as FindChild does not look at
        // the active state.
        if (!part.empty()) cur = cur->FindChild(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return const_cast<SceneObject*>(cur);
}

std::string SceneObject::GetPath() const {
    std::string path = m_name;
    for (const SceneObject* p = m_parent; p; p = p->m_parent) path = p->m_name + "/" + path;
    return path;
}

Component* SceneObject::AddComponent(std::unique_ptr<Component> component) {
    if (!component) return nullptr;
    if (IsDestroyed()) {
        Log::Error("AddComponent on a destroyed object");
        return nullptr;
    }
    Component* c = component.get();
    // The owner is set and the component stored and registered before Awake, so the callback can
    // already reach its object. On an inactive object nothing more happens here, and
    // ActivateComponents sends the callbacks later.
    c->m_owner = this;
    m_components.push_back(std::move(component));
    m_scene.Register(c);
    if (m_bActiveInHierarchy) {
        Ref<Component> alive(c);
        // Set before the call, so that an activation triggered from within Awake does not run
        // Awake a second time.
        c->m_bAwoken = true;
        c->RunStep("Awake", &Component::Awake);
        // Awake may have destroyed the component, deactivated the object or already caused
        // OnEnable through a nested activation, so each condition is tested afresh.
        if (alive && m_bActiveInHierarchy && c->IsEnabled() && !c->m_bEnableNotified) {
            c->m_bEnableNotified = true;
            c->RunStep("OnEnable", &Component::OnEnable);
            if (alive) m_scene.QueueStart(c);
        }
        if (!alive) return nullptr;
    }
    return c;
}

Component* SceneObject::AddComponent(std::string_view typeName) {
    auto c = ComponentRegistry::Create(typeName);
    if (!c) {
        Log::Error("AddComponent: unknown component class " + std::string(typeName));
        return nullptr;
    }
    return AddComponent(std::move(c));
}

Component* SceneObject::GetComponent(std::string_view typeName) const {
    for (auto& c : m_components)
        if (!c->IsDestroyed() && c->IsTypeName(typeName)) return c.get();
    return nullptr;
}

void SceneObject::SetActive(bool bActive) {
    if (m_bActiveSelf == bActive || IsDestroyed()) return;
    m_bActiveSelf = bActive;
    UpdateActiveInHierarchy(m_parent ? m_parent->m_bActiveInHierarchy : true);
}

// The effective state is the parent's state combined with the own flag. When it does not change,
// the walk stops, since the children depend on nothing else from above: switching on an object
// below an inactive parent sends no callbacks.
void SceneObject::UpdateActiveInHierarchy(bool bParentActive) {
    const bool bNow = bParentActive && m_bActiveSelf;
    if (bNow == m_bActiveInHierarchy) return;
    m_bActiveInHierarchy = bNow;
    Ref<SceneObject> self(this);
    if (bNow)
        ActivateComponents();
    else
        DeactivateComponents();
    for (size_t i = 0; self && i < m_children.size(); ++i) {
        Ref<SceneObject> child(m_children[i].get());
        // A callback may have changed our own state again; children follow the latest.
        child->UpdateActiveInHierarchy(m_bActiveInHierarchy);
    }
}

void SceneObject::ActivateComponents() {
    Ref<SceneObject> self(this);
    // Indexed rather than iterated, because a callback may add components and reallocate the
    // vector. The loop also ends once a callback has deactivated or destroyed the object.
    for (size_t i = 0; self && m_bActiveInHierarchy && i < m_components.size(); ++i) {
        Component* c = m_components[i].get();
        if (c->IsDestroyed()) continue;
        Ref<Component> alive(c);
        if (!c->m_bAwoken) {
            c->m_bAwoken = true;
            c->RunStep("Awake", &Component::Awake);
        }
        if (alive && self && m_bActiveInHierarchy && c->IsEnabled() && !c->m_bEnableNotified) {
            c->m_bEnableNotified = true;
            c->RunStep("OnEnable", &Component::OnEnable);
            if (alive) m_scene.QueueStart(c);
        }
    }
}

void SceneObject::DeactivateComponents() {
    Ref<SceneObject> self(this);
    for (size_t i = 0; self && i < m_components.size(); ++i) {
        Component* c = m_components[i].get();
        if (c->IsDestroyed()) continue;
        // Routines are stopped even for a behaviour that never received OnEnable, and before its
        // OnDisable runs.
        if (auto* b = dynamic_cast<Behaviour*>(c)) m_scene.Scheduler().StopAllOf(b);
        // OnDisable goes only to components that had OnEnable. Clearing the flag lets the next
        // activation send OnEnable again, while m_bAwoken stays set, so Awake is not repeated.
        if (c->m_bEnableNotified) {
            c->m_bEnableNotified = false;
            c->RunStep("OnDisable", &Component::OnDisable);
        }
    }
}

Ref<SceneObject> SceneObject::Instantiate(SceneObject* parent) const {
    // The copy is built inactive, so that its components wake only once the whole tree exists.
    SceneObject& root = m_scene.CreateObject(m_name, parent);
    root.m_bActiveSelf = false;
    root.UpdateActiveInHierarchy(false);
    struct Copier {
        static void CopyInto(const SceneObject& src, SceneObject& dst) {
            dst.m_transform = src.m_transform;
            dst.m_tag = src.m_tag;
            dst.m_layer = src.m_layer;
            for (auto& c : src.m_components) {
                if (c->IsDestroyed()) continue;
                auto copy = c->Clone();
                if (!copy) {
                    Log::Error(std::string("Instantiate: component ") + c->TypeName() + " of " + src.GetPath() +
                               " cannot be copied (declare it with KESTREL_COMPONENT or register it)");
                    continue;
                }
                auto* sb = dynamic_cast<const Behaviour*>(c.get());
                auto* db = dynamic_cast<Behaviour*>(copy.get());
                // AddComponent does not wake anything on the inactive copy, so the enabled state
                // is in place before activation checks it.
                if (sb && db) db->SetEnabled(sb->IsEnabled());
                dst.AddComponent(std::move(copy));
            }
            for (auto& child : src.m_children) {
                if (child->IsDestroyed()) continue;
                SceneObject& d = dst.m_scene.CreateObject(child->m_name, &dst);
                d.m_bActiveSelf = child->m_bActiveSelf;
                // Written directly, with the child's own flag kept from the source, so
                // AddComponent sees an inactive object and holds back the callbacks. Activation of
                // the root later reaches the children whose own flag is set.
                d.m_bActiveInHierarchy = false;
                CopyInto(*child, d);
            }
        }
    };
    Copier::CopyInto(*this, root);
    // Wakes the finished tree if the source's own flag is set and the new parent is active. For a
    // source switched off itself, the flag is already false and this does nothing.
    root.SetActive(m_bActiveSelf);
    return Ref<SceneObject>(&root);
}

}  // namespace engine
