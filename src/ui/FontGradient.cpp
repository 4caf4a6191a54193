#include "ui/FontGradient.h"

#include <algorithm>

namespace kestrel {

void FontGradient::ModifyMesh(engine::UiMesh& mesh) {
    if (!IsActiveAndEnabled() || mesh.VertexCount() == 0) return;
    float lowest = mesh.GetVertex(0).position.y, highest = lowest;
    for (const auto& v : mesh.Vertices()) {
        lowest = std::min(lowest, v.position.y);
        highest = std::max(highest, v.position.y);
    }
    const float span = highest - lowest;
    for (int i = 0; i < mesh.VertexCount(); ++i) {
        engine::UiVertex v = mesh.GetVertex(i);
        // All at one height: no interpolation to make; the top colour, never a division by 0.
        const float t = span > 0 ? (v.position.y - lowest) / span : 1.0f;
        v.color = engine::Color32::Lerp(bottomColor, topColor, t);
        mesh.SetVertex(i, v);
    }
}

}  // namespace kestrel
