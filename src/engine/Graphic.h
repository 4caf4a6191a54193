#pragma once
#include <memory>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/UiMesh.h"
#include "engine/Vector3.h"

namespace engine {

class Texture2D;

// Base of the drawn UI elements (texts, images): a colour, whether pointer hits land on it, and
// its geometry.
//
// Geometry: the graphic fills a UiMesh (OnPopulateMesh) in its local units (origin at the pivot
// of its rectangle), then every active and enabled MeshEffect on its object modifies that mesh,
// in component order; OnMeshModified runs last. The result is kept until the graphic is marked
// dirty again: SetVerticesDirty(), a change of its rectangle's size or pivot, of its colour, or
// of what a subclass draws (a text's string, font, size or alignment). The engine rebuilds
// every dirty, enabled graphic once per frame, after the late updates and before the GUI pass;
// GetMesh() also rebuilds a dirty graphic on the spot.
class Graphic : public Behaviour, public PrefabSerializable {
    KESTREL_COMPONENT(Graphic, Behaviour)
public:
    Color color;
    bool raycastTarget = true;

    // Whether a pointer at this screen point, inside the graphic's rectangle, hits it (images
    // test their sprite's alpha here).
    virtual bool IsRaycastLocationValid(Vector2 screenPoint, const Rect& rect) const { return true; }

    // Asks for a rebuild of the geometry (at the next frame's pass, or the next GetMesh).
    void SetVerticesDirty() { m_bVerticesDirty = true; }
    bool IsVerticesDirty() const;
    // The geometry with every effect applied, rebuilt first when dirty.
    const UiMesh& GetMesh();
    // Rebuilds when dirty; returns whether it rebuilt.
    bool Rebuild();
    // How many times the geometry has been built (a renderer may cache by it).
    uint64_t GetMeshVersion() const { return m_meshVersion; }
    // The texture the mesh's uv coordinates point into; null for a plain white texture.
    virtual std::shared_ptr<Texture2D> GetMainTexture() const { return nullptr; }
    // The graphic's rectangle in its own local units (the pivot at the origin).
    Rect GetLocalRect() const;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }
    void OnEnable() override;
    void OnDisable() override;

protected:
    // Fills the mesh from the graphic's own state; the base draws nothing (a graphic class that
    // draws in some other way, a skeleton, leaves its mesh empty).
    virtual void OnPopulateMesh(UiMesh& mesh, const Rect& localRect) {}
    // After the effects: a subclass may read the final geometry or add to it.
    virtual void OnMeshModified(UiMesh& mesh, const Rect& localRect) {}
    // Whether what the subclass draws changed since the last build (compared at each pass).
    virtual bool ContentChanged() const { return false; }
    // Records what the subclass draws, right before OnPopulateMesh.
    virtual void RememberContent() {}

private:
    UiMesh m_mesh;
    uint64_t m_meshVersion = 0;
    Rect m_builtRect;
    Color m_builtColor;
    bool m_bVerticesDirty = true;
    bool m_bRebuilding = false;
};

}  // namespace engine
