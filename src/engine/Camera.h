#pragma once
#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Vector3.h"

namespace engine {

// A camera: where the scene is seen from (its object's world position and rotation; it looks
// along its local +z with +y up) and how it projects onto the screen.
class Camera : public Behaviour, public PrefabSerializable {
    KESTREL_COMPONENT(Camera, Behaviour)
public:
    bool orthographic = false;
    float orthographicSize = 5;  // half the visible height, in world units
    float fieldOfView = 60;      // vertical, degrees
    float nearClipPlane = 0.3f, farClipPlane = 1000;
    Rect rect{0, 0, 1, 1};       // the part of the screen it draws into, in fractions

    // The camera's part of the screen in pixels.
    Rect GetPixelRect() const;
    // A world point on the screen: x, y in pixels (origin bottom left), z its distance in front
    // of the camera in world units (negative behind it).
    Vector3 WorldToScreenPoint(Vector3 world) const;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace engine
