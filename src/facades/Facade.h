#pragma once
#include <map>
#include <string>
#include <vector>

#include "boot/ShellError.h"
#include "engine/Component.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"

namespace kestrel {

struct NotiData;

// An application's manager registry and root object. The root object "AppGameManager" carries
// the managers; the registry finds them by name. There is no command dispatch: the command
// operations exist for their callers and change nothing.
class Facade {
public:
    Facade();
    virtual ~Facade();
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;

    virtual void InitFramework() {}
    virtual void RegisterCommand(const std::string& commandName, const std::string& commandType) {}
    virtual void RemoveCommand(const std::string& commandName) {}
    virtual bool HasCommand(const std::string& commandName) { return false; }
    void RegisterMultiCommand(const std::string& commandType, const std::vector<std::string>& commandNames);
    void RemoveMultiCommand(const std::vector<std::string>& commandNames);
    // The background thread reports every notification here; nothing listens.
    void SendMessageCommand(const std::string& message, const NotiData* body = nullptr) {}

    // The root object; created (and kept) when it is absent or has been destroyed.
    engine::SceneObject& AppGameManager();
    // The root object if it exists, without creating it.
    engine::SceneObject* PeekAppGameManager() const { return m_GameManager.Get(); }

    // Attaches a new T to the root object and registers it under typeName, unless the name is
    // taken: then the registered object is returned as a T (another kind: ShellError). Returns
    // nullptr after attaching.
    template <class T>
    T* AddManager(const std::string& typeName) {
        auto it = m_Managers.find(typeName);
        if (it != m_Managers.end()) return CastManager<T>(typeName, it->second);
        T* c = AppGameManager().AddComponent<T>();
        // The component's creation step may already have registered or removed things.
        if (c && !m_Managers.count(typeName)) m_Managers.emplace(typeName, engine::Ref<engine::Object>(c));
        return nullptr;
    }
    // Registers obj under typeName unless the name is taken.
    void AddManager(const std::string& typeName, engine::Object* obj);
    // The registered object as a T, or nullptr when the name is not registered or its object has
    // been destroyed. An object of another kind: ShellError.
    template <class T>
    T* GetManager(const std::string& typeName) const {
        auto it = m_Managers.find(typeName);
        if (it == m_Managers.end()) return nullptr;
        return CastManager<T>(typeName, it->second);
    }
    // Destroys the registered component (if it is one) and forgets the name.
    void RemoveManager(const std::string& typeName);
    bool HasManager(const std::string& typeName) const { return m_Managers.count(typeName) != 0; }

    // Deactivates the root object, then destroys it with every manager on it.
    void Clear();

protected:
    engine::Ref<engine::SceneObject> m_GameManager;
    std::map<std::string, engine::Ref<engine::Object>> m_Managers;

private:
    template <class T>
    static T* CastManager(const std::string& typeName, const engine::Ref<engine::Object>& ref) {
        engine::Object* o = ref.Get();
        if (!o) return nullptr;
        T* t = dynamic_cast<T*>(o);
        if (!t) throw ShellError("manager " + typeName + " is not of the requested kind");
        return t;
    }
};

}  // namespace kestrel
