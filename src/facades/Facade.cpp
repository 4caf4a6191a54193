/*
 * Keeps an application's root object and the table that maps names to the managers on it. The root
 * is created on first use, and the first registration of a name wins. Clear destroys the root but
 * leaves the table alone, so names stay taken and lookups give nullptr once their objects are
 * gone.
 */
#include "facades/Facade.h"

#include "engine/Engine.h"

namespace kestrel {

Facade::Facade() {
    // A constructor reaches only this class's own InitFramework; AppFacade's does nothing more.
    InitFramework();
}

Facade::~Facade() = default;

void Facade::RegisterMultiCommand(const std::string& commandType, const std::vector<std::string>& commandNames) {
    for (const auto& name : commandNames) RegisterCommand(name, commandType);
}

void Facade::RemoveMultiCommand(const std::vector<std::string>& commandNames) {
    for (const auto& name : commandNames) RemoveCommand(name);
}

engine::SceneObject& Facade::AppGameManager() {
    if (!m_GameManager) m_GameManager = engine::SceneObject::Create("AppGameManager");
    return *m_GameManager;
}

void Facade::AddManager(const std::string& typeName, engine::Object* obj) {
    if (m_Managers.count(typeName)) return;
    m_Managers.emplace(typeName, engine::Ref<engine::Object>(obj));
}

void Facade::RemoveManager(const std::string& typeName) {
    auto it = m_Managers.find(typeName);
    if (it == m_Managers.end()) return;
    // The cast gives null for an object that is no component and for one already destroyed; then
    // only the name is dropped.
    if (auto* c = dynamic_cast<engine::Component*>(it->second.Get())) engine::Destroy(c);
    m_Managers.erase(it);
}

void Facade::Clear() {
    engine::SceneObject* root = m_GameManager.Get();
    if (!root) return;
    root->SetActive(false);
    engine::Destroy(root);
}

}  // namespace kestrel
