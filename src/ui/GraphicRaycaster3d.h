#pragma once
#include <string>

#include "engine/BaseRaycaster.h"
#include "engine/Camera.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"

namespace kestrel {

// The pointer raycaster of a UI that a camera draws into a fixed-aspect area of the screen.
// When enabled it projects the two markers (lbTrans at the area's bottom-left, trTrans at its
// top-right) with the camera at camPath and takes the area's extent from them; each pointer
// position is then mapped from the screen into the design resolution fitWith x fitHeigh
// before the standard UI hit test, and the event keeps the mapped position.
class GraphicRaycaster3d : public engine::GraphicRaycaster {
    KESTREL_COMPONENT(GraphicRaycaster3d, engine::GraphicRaycaster)
public:
    float fitWith = 1280, fitHeigh = 720, fitLv = 1280.0f / 720.0f;
    float screenW = 0, screenH = 0, curLv = 1;
    std::string camPath = "GuiCamera";
    engine::Ref<engine::Camera> uiCam;
    engine::Ref<engine::SceneObject> lbTrans, trTrans;

    // Finds the camera, projects the markers and sets the area and both aspect ratios.
    void SetUpArea();
    // The pointer's screen position in the design resolution.
    engine::Vector2 MapPosition(engine::Vector2 screen) const;

    void OnEnable() override { SetUpArea(); }
    void Raycast(engine::PointerEventData& e, std::vector<engine::RaycastResult>& out) override;

    void CopyFrom(const Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;
};

}  // namespace kestrel
