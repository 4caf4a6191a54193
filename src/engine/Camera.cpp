/*
 * Projects world points onto the screen and carries the camera's settings through copies and
 * prefabs. WorldToScreenPoint brings the point into the camera's own space, divides it by the
 * visible half extents to get -1 to 1 across the view, and maps that onto the rectangle from
 * GetPixelRect. That rectangle follows the current engine's screen size, or 1280 x 720 when there
 * is no engine.
 */
#include "engine/Camera.h"

#include <cmath>
#include <numbers>

#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "engine/WorldTransform.h"

namespace engine {

Rect Camera::GetPixelRect() const {
    float w = 1280, h = 720;
    if (Engine::HasCurrent()) {
        const auto& app = Engine::Current().GetAppState();
        w = float(app.screenWidth);
        h = float(app.screenHeight);
    }
    return {rect.x * w, rect.y * h, rect.width * w, rect.height * h};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Transform& t = GetSceneObject().GetTransform();
    Affine3 pose = WorldMatrixOf(GetSceneObject());
    // The view ignores the camera's scale: rebuild its pose from position and rotation.
    const Affine3 rotation = Affine3::Trs({}, t.localEulerAngles, Vector3::One());
    if (const SceneObject* parent = GetSceneObject().GetParent()) {
        const Affine3 parentPose = WorldMatrixOf(*parent);
        Affine3 r = parentPose * rotation;
        // Remove the parents' scale column by column.
        for (int j = 0; j < 3; ++j) {
            const float len = std::sqrt(r.m[0][j] * r.m[0][j] + r.m[1][j] * r.m[1][j] + r.m[2][j] * r.m[2][j]);
            // A column of length 0, as under a parent scaled to zero, is left alone instead of
            // being divided by 0.
            if (len > 0)
                for (int i = 0; i < 3; ++i) r.m[i][j] /= len;
        }
        r.t = pose.t;
        pose = r;
    } else {
        Affine3 r = rotation;
        r.t = pose.t;
        pose = r;
    }
    // This inverse suits a pose of rotation and position only, hence the scale removed above.
    const Vector3 p = pose.RigidInverse().Apply(world);
    const Rect px = GetPixelRect();
    const float aspect = px.height > 0 ? px.width / px.height : 1;
    float nx, ny;
    if (orthographic) {
        const float half = orthographicSize != 0 ? orthographicSize : 1e-6f;
        nx = p.x / (half * aspect);
        ny = p.y / half;
    } else {
        // Dividing by 360 halves the angle as it turns it into radians: 60 degrees gives tan 30,
        // about 0.577, the visible half height at distance 1.
        const float tanHalf = std::tan(fieldOfView * float(std::numbers::pi / 360));
        // Keeps the divisor off 0 without changing its sign; the z returned is still the real one.
        const float z = std::abs(p.z) < 1e-6f ? (p.z < 0 ? -1e-6f : 1e-6f) : p.z;
        nx = p.x / (z * tanHalf * aspect);
        ny = p.y / (z * tanHalf);
    }
    // With a rectangle 1280 wide at x 0, nx of -1, 0 and 1 give 0, 640 and 1280.
    return {px.x + (nx + 1) * 0.5f * px.width, px.y + (ny + 1) * 0.5f * px.height, p.z};
}

void Camera::CopyFrom(const Component& source) {
    // A source of another type leaves this camera unchanged.
    if (auto* s = dynamic_cast<const Camera*>(&source)) {
        orthographic = s->orthographic;
        orthographicSize = s->orthographicSize;
        fieldOfView = s->fieldOfView;
        nearClipPlane = s->nearClipPlane;
        farClipPlane = s->farClipPlane;
        rect = s->rect;
    }
}

void Camera::ReadProperties(PropertyReader& in) {
    in.Read("orthographic", orthographic);
    in.Read("orthographicSize", orthographicSize);
    in.Read("fieldOfView", fieldOfView);
    in.Read("nearClipPlane", nearClipPlane);
    in.Read("farClipPlane", farClipPlane);
    in.Read("rect", rect);
}

void Camera::WriteProperties(PropertyWriter& out) const {
    out.Write("orthographic", orthographic);
    out.Write("orthographicSize", orthographicSize);
    out.Write("fieldOfView", fieldOfView);
    out.Write("nearClipPlane", nearClipPlane);
    out.Write("farClipPlane", farClipPlane);
    out.Write("rect", rect);
}

}  // namespace engine
