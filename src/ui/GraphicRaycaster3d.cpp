/*
 * Converts pointer positions from screen pixels to design units before the inherited UI hit test
 * runs. SetUpArea measures the area and stores its size and the two aspect ratios; MapPosition
 * only reads those values, so it depends on SetUpArea having run first, which OnEnable sees to.
 * Later changes to the camera, the markers or the design size take effect only when SetUpArea runs
 * again.
 */
#include "ui/GraphicRaycaster3d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/WorldTransform.h"

namespace kestrel {

namespace {
std::string Point(engine::Vector3 p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f)", double(p.x), double(p.y), double(p.z));
    return buf;
}
}  // namespace

void GraphicRaycaster3d::SetUpArea() {
    engine::SceneObject* camObject = engine::Engine::HasCurrent() ? engine::Engine::Current().GetScene().Find(camPath) : nullptr;
    uiCam = camObject ? camObject->GetComponent<engine::Camera>() : nullptr;
    if (uiCam && lbTrans && trTrans) {
        const engine::Vector3 lb = uiCam->WorldToScreenPoint(engine::WorldPositionOf(*lbTrans));
        const engine::Vector3 tr = uiCam->WorldToScreenPoint(engine::WorldPositionOf(*trTrans));
        engine::Log::Info(" Screen WH " + Point(lb) + ":" + Point(tr) + " ");
        // The two coordinates are added, not subtracted. For an area centred on the screen the sum
        // is the full width: markers at 160 and 1440 give 1600. The floor of 2 keeps the later
        // divisions away from zero.
        screenW = std::max(lb.x + tr.x, 2.0f);
        screenH = std::max(lb.y + tr.y, 2.0f);
    } else {
        // Nothing to project: the area is the whole screen, so positions pass unscaled when
        // the design has the screen's size.
        engine::Log::Error("GraphicRaycaster3d (" + GetSceneObject().GetPath() + "): " +
                           (!uiCam ? "no camera at \"" + camPath + "\"" : std::string("lbTrans or trTrans not set")) +
                           "; the whole screen is used as the UI area");
        const auto& app = engine::Engine::Current().GetAppState();
        screenW = std::max(float(app.screenWidth), 2.0f);
        screenH = std::max(float(app.screenHeight), 2.0f);
    }
    curLv = screenW / screenH;
    // The design size is floored before the ratio is taken, so a configured height of 0 becomes 2
    // and cannot divide by zero.
    fitWith = std::max(fitWith, 2.0f);
    fitHeigh = std::max(fitHeigh, 2.0f);
    fitLv = fitWith / fitHeigh;
}

engine::Vector2 GraphicRaycaster3d::MapPosition(engine::Vector2 p) const {
    // Ratios within 0.01 count as equal, and each axis is then scaled on its own.
    if (std::abs(curLv - fitLv) < 0.01f) return {p.x / screenW * fitWith, p.y / screenH * fitHeigh};
    // The height fits and the width has side margins. With a 1600 x 720 screen and a 1280 x 720
    // design, fitLv * screenH is 1280, so x 160 maps to 0 and x 1440 to 1280. Points in the
    // margins fall outside 0 to fitWith and are not clamped.
    if (curLv > fitLv)  // wider than the design
        return {fitWith * ((p.x - screenW * 0.5f) / (fitLv * screenH) + 0.5f), p.y / screenH * fitHeigh};
    // Taller than the design, the same happens vertically: on 1280 x 960 the used height is 720,
    // so y 120 maps to 0 and y 840 to 720.
    return {p.x / screenW * fitWith, fitHeigh * ((p.y - screenH * 0.5f) / (screenW / fitLv) + 0.5f)};
}

void GraphicRaycaster3d::Raycast(engine::PointerEventData& e, std::vector<engine::RaycastResult>& out) {
    // The event must arrive with a screen position, because the mapped one overwrites it and the
    // base hit test reads the event.
    e.position = MapPosition(e.position);
    GraphicRaycaster::Raycast(e, out);
}

// Only the settings are copied. The camera, the measured size and both ratios are left for
// SetUpArea to work out on the copy.
void GraphicRaycaster3d::CopyFrom(const Component& source) {
    GraphicRaycaster::CopyFrom(source);
    if (auto* s = dynamic_cast<const GraphicRaycaster3d*>(&source)) {
        fitWith = s->fitWith;
        fitHeigh = s->fitHeigh;
        camPath = s->camPath;
        lbTrans = s->lbTrans;
        trTrans = s->trTrans;
    }
}

// The two markers are not among the properties read or written, so they have to be set by other
// means before the component is enabled.
void GraphicRaycaster3d::ReadProperties(engine::PropertyReader& in) {
    GraphicRaycaster::ReadProperties(in);
    in.Read("fitWith", fitWith);
    in.Read("fitHeigh", fitHeigh);
    in.Read("camPath", camPath);
}

void GraphicRaycaster3d::WriteProperties(engine::PropertyWriter& out) const {
    GraphicRaycaster::WriteProperties(out);
    out.Write("fitWith", fitWith);
    out.Write("fitHeigh", fitHeigh);
    out.Write("camPath", camPath);
}

}  // namespace kestrel
