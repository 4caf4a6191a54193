#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"
#include "engine/Ref.h"
#include "engine/Vector3.h"

namespace engine {

class Scene;

struct Transform {
    Vector3 localPosition;
    Vector3 localEulerAngles;  // degrees
    Vector3 localScale = Vector3::One();
};

// A node of the scene tree: owns its children and its components.
class SceneObject : public Object {
public:
    // Creates an object under parent, or as a root of the current engine's scene.
    static Ref<SceneObject> Create(std::string name, SceneObject* parent = nullptr);
    ~SceneObject() override;

    // Own flag and effective state through the parents.
    bool IsActiveSelf() const { return m_bActiveSelf; }
    bool IsActiveInHierarchy() const { return m_bActiveInHierarchy; }
    void SetActive(bool bActive);

    const std::string& GetTag() const { return m_tag; }
    void SetTag(std::string tag) { m_tag = std::move(tag); }
    int GetLayer() const { return m_layer; }
    void SetLayer(int layer) { m_layer = layer; }

    Transform& GetTransform() { return m_transform; }
    const Transform& GetTransform() const { return m_transform; }

    // Kept when the scene is cleared for a scene change. Applies to root objects.
    void DontDestroyOnLoad() { m_bSurvivesSceneChange = true; }
    bool SurvivesSceneChange() const;

    // Hierarchy. Children are kept in order; SetParent(nullptr) makes the object a root.
    SceneObject* GetParent() const { return m_parent; }
    size_t GetChildCount() const { return m_children.size(); }
    SceneObject* GetChild(size_t index) const;
    int GetSiblingIndex() const;
    void SetSiblingIndex(size_t index);
    void SetParent(SceneObject* newParent);
    // Makes every child a root object, in order.
    void DetachChildren();
    SceneObject* GetRoot();
    // "a/b/c" below this object; an empty path names the object itself.
    SceneObject* Find(std::string_view relativePath) const;
    SceneObject* FindChild(std::string_view name) const;
    // The path from its root, e.g. "UIRoot/ScreenMask/horizontal".
    std::string GetPath() const;

    // Components.
    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        return static_cast<T*>(AddComponent(std::make_unique<T>(std::forward<Args>(args)...)));
    }
    Component* AddComponent(std::unique_ptr<Component> component);
    // Adds a component by its registered class name; nullptr when the name is unknown.
    Component* AddComponent(std::string_view typeName);

    template <class T>
    T* GetComponent() const {
        for (auto& c : m_components)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : m_components)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) out.push_back(t);
        return out;
    }
    template <class T>
    T* GetComponentInChildren(bool bIncludeInactive = false) const {
        if (!bIncludeInactive && !m_bActiveInHierarchy) return nullptr;
        if (auto* t = GetComponent<T>()) return t;
        for (auto& c : m_children)
            if (auto* t = c->GetComponentInChildren<T>(bIncludeInactive)) return t;
        return nullptr;
    }
    template <class T>
    void GetComponentsInChildren(std::vector<T*>& out, bool bIncludeInactive = false) const {
        if (!bIncludeInactive && !m_bActiveInHierarchy) return;
        for (auto* t : GetComponents<T>()) out.push_back(t);
        for (auto& c : m_children) c->GetComponentsInChildren<T>(out, bIncludeInactive);
    }
    // By class name, walking the class chain (a LuaBehaviour is also found as "Behaviour").
    Component* GetComponent(std::string_view typeName) const;
    const std::vector<std::unique_ptr<Component>>& Components() const { return m_components; }

    // Deep copy of this object's tree under parent (components through their Clone step).
    Ref<SceneObject> Instantiate(SceneObject* parent) const;

private:
    friend class Scene;
    friend class Component;
    SceneObject(Scene& scene, std::string name);

    void UpdateActiveInHierarchy(bool bParentActive);
    void ActivateComponents();
    void DeactivateComponents();
    std::unique_ptr<SceneObject> DetachFromParent();

    Scene& m_scene;
    SceneObject* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneObject>> m_children;
    std::vector<std::unique_ptr<Component>> m_components;
    Transform m_transform;
    std::string m_tag = "Untagged";
    int m_layer = 0;
    bool m_bActiveSelf = true;
    bool m_bActiveInHierarchy = true;
    bool m_bSurvivesSceneChange = false;
};

}  // namespace engine
