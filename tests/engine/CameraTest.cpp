#include <gtest/gtest.h>

#include "engine/Camera.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/WorldTransform.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

using CameraTest = kestrel::test::EngineFixture;

void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST_F(CameraTest, ProjectsWorldPointsToScreenPixels) {
    auto go = SceneObject::Create("cam");
    auto* cam = go->AddComponent<Camera>();
    cam->fieldOfView = 90;  // tan(45) = 1: at depth d the view spans +-d vertically
    ExpectNear(cam->WorldToScreenPoint({0, 0, 10}), {640, 360, 10});
    ExpectNear(cam->WorldToScreenPoint({0, 10, 10}), {640, 720, 10});
    ExpectNear(cam->WorldToScreenPoint({10, 0, 10}), {640 + 640 / (1280.0f / 720.0f), 360, 10});
    // Turned a quarter about y, it looks along world +x.
    go->GetTransform().localEulerAngles = {0, 90, 0};
    ExpectNear(cam->WorldToScreenPoint({10, 0, 0}), {640, 360, 10});
    // Orthographic: half the height is orthographicSize world units; a viewport rect offsets.
    go->GetTransform().localEulerAngles = {};
    go->GetTransform().localPosition = {640, 360, -10};
    cam->orthographic = true;
    cam->orthographicSize = 360;
    ExpectNear(cam->WorldToScreenPoint({0, 0, 0}), {0, 0, 10});
    ExpectNear(cam->WorldToScreenPoint({1280, 720, 5}), {1280, 720, 15});
    cam->rect = {0.5f, 0, 0.5f, 1};
    ExpectNear(cam->WorldToScreenPoint({640, 360, 0}), {960, 360, 10});
}

TEST_F(CameraTest, WorldPositionsOfSceneAndUiObjects) {
    // A scene object under a moved, turned and scaled parent.
    auto root = SceneObject::Create("root");
    root->GetTransform().localPosition = {100, 0, 0};
    root->GetTransform().localEulerAngles = {0, 0, 90};
    root->GetTransform().localScale = {2, 2, 2};
    auto child = SceneObject::Create("child", root.Get());
    child->GetTransform().localPosition = {10, 0, 0};
    ExpectNear(WorldPositionOf(*child), {100, 20, 0});
    // A root UI tree lies at its screen pixels; markers at the corners of a full-screen panel.
    auto panel = SceneObject::Create("panel");
    auto* rt = panel->AddComponent<RectTransform>();
    rt->anchorMin = {0, 0};
    rt->anchorMax = {1, 1};
    rt->sizeDelta = {0, 0};
    for (auto [name, anchor, pos] : {std::tuple{"lb", Vector2{0, 0}, Vector3{0, 0, 0}}, std::tuple{"tr", Vector2{1, 1}, Vector3{1280, 720, 0}}}) {
        auto m = SceneObject::Create(name, panel.Get());
        auto* mrt = m->AddComponent<RectTransform>();
        mrt->anchorMin = mrt->anchorMax = anchor;
        ExpectNear(WorldPositionOf(*m), pos);
    }
    // The same panel under a scene object is centred on it, in the object's units.
    auto holder = SceneObject::Create("holder");
    holder->GetTransform().localPosition = {0, 0, 50};
    holder->GetTransform().localScale = {0.01f, 0.01f, 0.01f};
    panel->SetParent(holder.Get());
    ExpectNear(WorldPositionOf(*panel->FindChild("tr")), {6.4f, 3.6f, 50});
}

}  // namespace
