/*
 * Builds a graphic's mesh on demand and caches it. Rebuild compares the current state with what
 * the last build remembered, and only on a difference populates the mesh, passes it through the
 * enabled mesh effects and raises the version.
 */
#include "engine/Graphic.h"

#include "engine/Engine.h"
#include "engine/MeshEffect.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/UiGeometry.h"

namespace engine {

Rect Graphic::GetLocalRect() const {
    const SceneObject& o = GetSceneObject();
    const Rect r = RectTransform::ScreenRectOf(o);
    const auto* rt = o.GetComponent<RectTransform>();
    const Vector2 pivot = rt ? rt->pivot : Vector2{0.5f, 0.5f};
    // The pivot is the origin: a 100 x 40 rect with pivot (0.5, 0.5) gives (-50, -20, 100, 40).
    return {-r.width * pivot.x, -r.height * pivot.y, r.width, r.height};
}

bool Graphic::IsVerticesDirty() const {
    // Colour and rect are compared by value, so writing the public color field needs no
    // notification.
    if (m_bVerticesDirty || ContentChanged() || !(color == m_builtColor) || !(GetLocalRect() == m_builtRect)) return true;
    for (auto* e : GetSceneObject().GetComponents<MeshEffect>())
        if (e->IsActiveAndEnabled() && e->ParametersChanged()) return true;
    return false;
}

const UiMesh& Graphic::GetMesh() {
    Rebuild();
    return m_mesh;
}

bool Graphic::Rebuild() {
    if (m_bRebuilding || !IsVerticesDirty()) return false;
    m_bRebuilding = true;  // an effect that asks for the mesh again gets the one being built
    // Cleared and remembered before the steps run, so a change made during the build leaves the
    // graphic dirty for the next one.
    m_bVerticesDirty = false;
    m_builtColor = color;
    m_builtRect = GetLocalRect();
    RememberContent();
    m_mesh.Clear();
    RunStep("Graphic.OnPopulateMesh", [&] { OnPopulateMesh(m_mesh, m_builtRect); });
    for (auto* e : GetSceneObject().GetComponents<MeshEffect>()) {
        if (!e->IsActiveAndEnabled()) continue;
        e->RememberParameters();
        SafeCall([&] { e->ModifyMesh(m_mesh); }, [e] { return e->DescribeStep("ModifyMesh"); });
    }
    RunStep("Graphic.OnMeshModified", [&] { OnMeshModified(m_mesh, m_builtRect); });
    ++m_meshVersion;
    m_bRebuilding = false;
    return true;
}

void Graphic::OnEnable() {
    // The rest of the scene may have changed while disabled, so enabling forces a build.
    m_bVerticesDirty = true;
    if (Engine::HasCurrent()) Engine::Current().GetUiGeometry().Add(this);
}

void Graphic::OnDisable() {
    if (Engine::HasCurrent()) Engine::Current().GetUiGeometry().Remove(this);
}

void Graphic::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const Graphic*>(&source)) {
        color = s->color;
        raycastTarget = s->raycastTarget;
    }
}

void Graphic::ReadProperties(PropertyReader& in) {
    in.Read("color", color);
    in.Read("raycastTarget", raycastTarget);
    m_bVerticesDirty = true;
}

void Graphic::WriteProperties(PropertyWriter& out) const {
    out.Write("color", color);
    out.Write("raycastTarget", raycastTarget);
}

}  // namespace engine
