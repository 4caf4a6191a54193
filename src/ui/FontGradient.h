#pragma once
#include "engine/MeshEffect.h"

namespace kestrel {

// Colours the graphic on its object with a vertical gradient: a vertex's colour becomes the
// interpolation from bottomColor (the lowest vertex) to topColor (the highest), its position
// and uv unchanged. A mesh whose vertices all lie at one height takes topColor everywhere.
class FontGradient : public engine::MeshEffect {
    KESTREL_COMPONENT(FontGradient, engine::MeshEffect)
public:
    engine::Color32 topColor{255, 255, 255, 255};
    engine::Color32 bottomColor{0, 0, 0, 255};

    void ModifyMesh(engine::UiMesh& mesh) override;
    bool ParametersChanged() const override { return !(m_applied[0] == topColor && m_applied[1] == bottomColor); }
    void RememberParameters() override { m_applied[0] = topColor, m_applied[1] = bottomColor; }

private:
    engine::Color32 m_applied[2] = {{255, 255, 255, 255}, {0, 0, 0, 255}};
};

}  // namespace kestrel
