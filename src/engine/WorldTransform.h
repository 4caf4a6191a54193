#pragma once
#include "engine/Vector3.h"

namespace engine {

class SceneObject;

// An affine transform (3 x 4, rows): p' = M p + t.
struct Affine3 {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vector3 t;
    Vector3 Apply(Vector3 p) const {
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + t.x, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + t.y,
                m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + t.z};
    }
    Affine3 operator*(const Affine3& o) const;
    // Translation, rotation by Euler angles in degrees (about z, then x, then y) and scale.
    static Affine3 Trs(Vector3 position, Vector3 eulerDegrees, Vector3 scale);
    // The inverse of a rotation and translation (no scale).
    Affine3 RigidInverse() const;
};

// Where an object is in the world: its parents' transforms applied to its own. An object's
// own offset from its parent is its localPosition; for a UI object (one with a RectTransform)
// it is the pivot of its laid-out rectangle less the parent's pivot (a parent without a
// RectTransform counts its rectangle's centre), with localPosition.z as depth, so that a root
// UI tree lies in the world at its screen pixels and a UI under a scene object is centred on it.
Affine3 WorldMatrixOf(const SceneObject& object);
Vector3 WorldPositionOf(const SceneObject& object);

}  // namespace engine
