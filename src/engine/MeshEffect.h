#pragma once
#include "engine/Behaviour.h"
#include "engine/UiMesh.h"

namespace engine {

class Graphic;

// A component that modifies the geometry of the graphic on its object each time that geometry
// is rebuilt. Effects run in component order, each on the previous one's result, while they
// are active and enabled; enabling, disabling or changing one (ParametersChanged) marks the
// graphic dirty.
class MeshEffect : public Behaviour {
    KESTREL_COMPONENT(MeshEffect, Behaviour)
public:
    virtual void ModifyMesh(UiMesh& mesh) {}
    // The first graphic on the same object, or null.
    Graphic* GetGraphic() const;
    // Marks the graphic dirty (after a change the pass would not see by itself).
    void SetGraphicDirty() const;

    // Whether the effect's settings changed since they were last applied.
    virtual bool ParametersChanged() const { return false; }
    // Records the settings being applied now.
    virtual void RememberParameters() {}

    void OnEnable() override { SetGraphicDirty(); }
    void OnDisable() override { SetGraphicDirty(); }
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace engine
