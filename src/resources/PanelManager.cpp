/*
 * Builds a UI panel from a resource identifier. CreatePanel looks up the index entry, chooses the
 * parent and starts the load through ResourceManager. The rest happens in the load callback: the
 * prefab is instantiated, named, placed under the parent and linked to the facade before the
 * script behaviour is added and the caller's function runs.
 */
#include "resources/PanelManager.h"

#include "boot/TextUtil.h"
#include "engine/ComponentRegistry.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Prefab.h"
#include "facades/AppFacadeWrapper.h"
#include "resources/ResourceManager.h"

namespace kestrel {

// "UI/Hall/LoginPanel.prefab" gives "LoginPanel", and "ui.v2/Login" gives "Login" because its dot
// lies before the last slash.
std::string PanelManager::PanelObjectName(std::string_view assetName) {
    const size_t slash = assetName.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t end = assetName.size();
    const size_t dot = assetName.rfind('.');
    // A dot only in a folder part (before the last "/") leaves the whole last segment.
    if (dot != std::string_view::npos && dot > 0 && dot >= start) end = dot;
    return Trim(assetName.substr(start, end - start));
}

engine::SceneObject* PanelManager::Parent() {
    if (!parent)
        if (auto* found = engine::Engine::Current().GetScene().FindWithTag("GuiCamera")) parent = found;
    return parent.Get();
}

void PanelManager::CreatePanel(int Id, PanelFunc func, engine::SceneObject* root) {
    ResourceManager* res = GetResManager();
    const ResInfo* entry = res ? res->GetResInfo(Id) : nullptr;
    if (!entry) {
        engine::Log::Error("加载Id=" + std::to_string(Id) + "  不存在该ID");
        return;
    }
    // The callback may run after the manager or the parent has been destroyed, so both are held as
    // Ref and tested there. When either is gone, no panel is made and func is not called.
    engine::Ref<engine::SceneObject> attach(root ? root : Parent());
    const std::string assetName = entry->Name.value_or("");
    engine::Ref<PanelManager> self(this);
    res->LoadResource(Id, [self, attach, assetName, Id, func = std::move(func)](const ResourceManager::Objects& objs) {
        if (!self || !attach || objs.empty()) return;
        auto prefab = std::dynamic_pointer_cast<engine::Prefab>(objs[0]);
        if (!prefab) return;
        auto go = prefab->Instantiate(nullptr);
        if (!go) return;
        go->SetName(PanelObjectName(assetName));
        go->SetLayer(0);  // "Default"
        go->SetParent(attach.Get());
        // Scale and position are local values, so they are set once the parent is known: the panel
        // sits at the parent's origin with unit scale, whatever the prefab stored.
        go->GetTransform().localScale = engine::Vector3::One();
        go->GetTransform().localPosition = {};
        // The facade link comes first: the script behaviour finds its facade through it while it
        // is being created.
        go->AddComponent<AppFacadeWrapper>()->appFacade = self->GetFacade();
        engine::Component* behaviour = engine::ComponentRegistry::IsRegistered(SCRIPT_BEHAVIOUR)
                                           ? go->AddComponent(SCRIPT_BEHAVIOUR)
                                           : nullptr;
        if (func) func(go.Get(), Id, behaviour);
    });
}

}  // namespace kestrel
