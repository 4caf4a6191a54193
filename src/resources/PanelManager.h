#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "engine/Ref.h"
#include "engine/SceneObject.h"
#include "facades/Manager.h"

namespace kestrel {

// Creates the facade's UI panels for the scripts: loads a prefab by resource identifier, puts
// a copy under a UI root, links it to the facade, attaches a script behaviour and hands the
// new object to a function.
class PanelManager : public Manager {
    KESTREL_COMPONENT(PanelManager, Manager)

public:
    // Receives the new panel, the identifier and the script behaviour attached to it (null
    // while no script behaviour class is registered); the binding layer turns the behaviour
    // into its script table.
    using PanelFunc = std::function<void(engine::SceneObject* panel, int id, engine::Component* behaviour)>;
    // The class attached to every panel, created by name through the component registry.
    static constexpr const char* SCRIPT_BEHAVIOUR = "LuaBehaviour";

    unsigned WantedFrameSteps() const override { return eNone; }

    // The default UI root: the object tagged "GuiCamera", found when needed.
    engine::SceneObject* Parent();
    void CreatePanel(int Id, PanelFunc func, engine::SceneObject* root = nullptr);

    // The panel's object name from its asset name: the part after the last "/" up to the last
    // "." (the whole part when that dot lies in a folder name or at its start), trimmed.
    static std::string PanelObjectName(std::string_view assetName);

private:
    engine::Ref<engine::SceneObject> parent;
};

}  // namespace kestrel
