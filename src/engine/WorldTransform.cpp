/*
 * Builds an object's world matrix by recursing to the root and multiplying each level's
 * translation, rotation and scale onto its parent's. The offset at each level is localPosition, or
 * a difference of screen-rectangle pivots for UI objects. Nothing is stored between calls, so each
 * query walks the whole parent chain again.
 */
#include "engine/WorldTransform.h"

#include <cmath>
#include <numbers>

#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace engine {

// The product applies o first and this second, so its translation is o's carried through the whole
// of this transform.
Affine3 Affine3::operator*(const Affine3& o) const {
    Affine3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
    r.t = Apply(o.t);
    return r;
}

Affine3 Affine3::Trs(Vector3 p, Vector3 e, Vector3 s) {
    const float k = float(std::numbers::pi / 180);
    const float cx = std::cos(e.x * k), sx = std::sin(e.x * k), cy = std::cos(e.y * k), sy = std::sin(e.y * k),
                cz = std::cos(e.z * k), sz = std::sin(e.z * k);
    Affine3 rx, ry, rz;
    rx.m[1][1] = cx, rx.m[1][2] = -sx, rx.m[2][1] = sx, rx.m[2][2] = cx;
    ry.m[0][0] = cy, ry.m[0][2] = sy, ry.m[2][0] = -sy, ry.m[2][2] = cy;
    rz.m[0][0] = cz, rz.m[0][1] = -sz, rz.m[1][0] = sz, rz.m[1][1] = cz;
    Affine3 r = ry * rx * rz;
    // Scaling the columns equals multiplying by a scale matrix on the right, so a point is scaled
    // along its own axes before it is rotated.
    for (int i = 0; i < 3; ++i) {
        r.m[i][0] *= s.x;
        r.m[i][1] *= s.y;
        r.m[i][2] *= s.z;
    }
    r.t = p;
    return r;
}

Affine3 Affine3::RigidInverse() const {
    Affine3 r;
    // The transpose inverts a pure rotation only; with scale in the matrix the result would be
    // wrong.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
    const Vector3 nt = r.Apply(t);
    r.t = {-nt.x, -nt.y, -nt.z};
    return r;
}

namespace {
Vector2 PivotPoint(const SceneObject& o) {
    const Rect r = RectTransform::ScreenRectOf(o);
    const auto* rt = o.GetComponent<RectTransform>();
    const Vector2 pivot = rt ? rt->pivot : Vector2{0.5f, 0.5f};
    return {r.x + r.width * pivot.x, r.y + r.height * pivot.y};
}
}  // namespace

Affine3 WorldMatrixOf(const SceneObject& o) {
    const Transform& t = o.GetTransform();
    Vector3 offset = t.localPosition;
    if (o.GetComponent<RectTransform>()) {
        const Vector2 p = PivotPoint(o);
        Vector2 ref;
        if (const SceneObject* parent = o.GetParent()) ref = PivotPoint(*parent);
        // A pivot at (300, 200) under a parent pivot at (400, 300) gives the offset (-100, -100);
        // without a parent the pivot itself is the offset.
        offset = {p.x - ref.x, p.y - ref.y, t.localPosition.z};
    }
    const Affine3 local = Affine3::Trs(offset, t.localEulerAngles, t.localScale);
    return o.GetParent() ? WorldMatrixOf(*o.GetParent()) * local : local;
}

Vector3 WorldPositionOf(const SceneObject& o) { return WorldMatrixOf(o).t; }

}  // namespace engine
