/*
 * Passes an effect's changes on to the graphic beside it; without a graphic, nothing is marked.
 */
#include "engine/MeshEffect.h"

#include "engine/Graphic.h"
#include "engine/SceneObject.h"

namespace engine {

Graphic* MeshEffect::GetGraphic() const { return GetSceneObject().GetComponent<Graphic>(); }

void MeshEffect::SetGraphicDirty() const {
    if (auto* g = GetGraphic()) g->SetVerticesDirty();
}

}  // namespace engine
