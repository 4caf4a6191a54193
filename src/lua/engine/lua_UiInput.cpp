/*
 * Registers pointer events, the event system, rect transforms, further controls and the animation
 * classes with Lua. Scripts can drive the UI through the static EventSystem functions, which pass
 * screen input to the current event system, and look at the outcome through ObjectAt, the selected
 * object and the elements' own properties. Simple members are bound directly, while lambdas
 * convert where Lua needs another shape, such as a Rect given as a list of four numbers. Toggle
 * and Dropdown offer a WithoutNotify setter beside the plain property.
 */
#include "engine/AnimationClip.h"
#include "engine/BaseRaycaster.h"
#include "engine/Dropdown.h"
#include "engine/EventSystem.h"
#include "engine/InputField.h"
#include "engine/RawImage.h"
#include "engine/RectTransform.h"
#include "engine/ScrollRect.h"
#include "engine/Toggle.h"
#include "lua/EngineBindings.h"
#include "lua/engine/EngineStack.h"

namespace kestrel::lua {

// Pointer events, the event system, the further UI elements and animation clips.
KESTREL_LUA_BINDING(UiInput) {
    using namespace engine;
    // Every member is bound without a setter, so a script can look at an event but cannot assign
    // to it. pointerCurrentRaycastObject reaches into the raycast result and hands out its
    // gameObject alone.
    b.EngineClass<PointerEventData>("PointerEventData")
        .ReadOnlyField("pointerId", &PointerEventData::pointerId)
        .ReadOnlyField("position", &PointerEventData::position)
        .ReadOnlyField("delta", &PointerEventData::delta)
        .ReadOnlyField("pressPosition", &PointerEventData::pressPosition)
        .ReadOnlyField("scrollDelta", &PointerEventData::scrollDelta)
        .ReadOnlyField("clickCount", &PointerEventData::clickCount)
        .ReadOnlyField("dragging", &PointerEventData::dragging)
        .Property("pointerEnter", [](PointerEventData& e) { return e.pointerEnter; })
        .Property("pointerPress", [](PointerEventData& e) { return e.pointerPress; })
        .Property("pointerDrag", [](PointerEventData& e) { return e.pointerDrag; })
        .Property("pointerCurrentRaycastObject", [](PointerEventData& e) { return e.pointerCurrentRaycast.gameObject; });
    // Each call asks for EventSystem::Current() anew instead of binding one instance, so it
    // reaches whichever system is current at that moment. Coordinates come as two plain numbers
    // and are joined to a point here: Click(10, 20) passes {10, 20}.
    b.EngineStaticClass("EventSystem")
        .Function("PointerDown", [](float x, float y) { EventSystem::Current().PointerDown({x, y}); })
        .Function("PointerMove", [](float x, float y) { EventSystem::Current().PointerMove({x, y}); })
        .Function("PointerUp", [](float x, float y) { EventSystem::Current().PointerUp({x, y}); })
        .Function("Click", [](float x, float y) { EventSystem::Current().Click({x, y}); })
        .Function("ObjectAt", [](float x, float y) { return EventSystem::Current().ObjectAt({x, y}); })
        .StaticProperty("pointerPosition", [] { return EventSystem::Current().GetPointerPosition(); })
        .StaticProperty("currentSelectedGameObject", [] { return EventSystem::Current().GetSelected(); })
        .Function("SetSelectedGameObject", [](SceneObject* go) { EventSystem::Current().SetSelected(go); });
    b.EngineClass<RectTransform, Component>("RectTransform")
        .Field("anchorMin", &RectTransform::anchorMin)
        .Field("anchorMax", &RectTransform::anchorMax)
        .Field("anchoredPosition", &RectTransform::anchoredPosition)
        .Field("sizeDelta", &RectTransform::sizeDelta)
        .Field("pivot", &RectTransform::pivot)
        .Property("screenRect", [](RectTransform& r) {
            // The rectangle is copied into a new list in the order x, y, width, height. It has no
            // setter, so changing the list in Lua does not move the element; the anchor, size and
            // pivot fields are the ones to write.
            Rect s = r.GetScreenRect();
            return std::vector<float>{s.x, s.y, s.width, s.height};
        });
    b.EngineClass<Toggle, Selectable>("Toggle")
        .Property("isOn", &Toggle::GetIsOn, &Toggle::SetIsOn)
        .Method("SetIsOnWithoutNotify", &Toggle::SetIsOnWithoutNotify);
    // The options setter receives its vector by value and moves it on, so the strings are not
    // copied a second time.
    b.EngineClass<Dropdown, Selectable>("Dropdown")
        .Property("value", &Dropdown::GetValue, &Dropdown::SetValue)
        .Property("options", [](Dropdown& d) { return d.GetOptions(); },
                  [](Dropdown& d, std::vector<std::string> o) { d.SetOptions(std::move(o)); })
        .Property("captionText", &Dropdown::GetCaptionText)
        .Method("AddOptions", &Dropdown::AddOptions)
        .Method("ClearOptions", &Dropdown::ClearOptions)
        .Method("SetValueWithoutNotify", &Dropdown::SetValueWithoutNotify);
    b.EngineClass<InputField, Selectable>("InputField")
        .Property("text", [](InputField& f) { return f.GetText(); }, [](InputField& f, std::string t) { f.SetText(std::move(t)); })
        .Field("characterLimit", &InputField::characterLimit)
        .Field("readOnly", &InputField::readOnly)
        .Property("isFocused", &InputField::IsFocused)
        .Method("ActivateInputField", &InputField::ActivateInputField)
        .Method("DeactivateInputField", &InputField::DeactivateInputField);
    b.EngineClass<ScrollRect, Behaviour>("ScrollRect")
        .Field("horizontal", &ScrollRect::horizontal)
        .Field("vertical", &ScrollRect::vertical)
        .Property("content", [](ScrollRect& s) { return s.GetContent(); })
        .Property("normalizedPosition", &ScrollRect::GetNormalizedPosition, &ScrollRect::SetNormalizedPosition);
    // texture is a shared_ptr, so the element keeps its share of a texture set from Lua even after
    // the script lets go of it.
    b.EngineClass<RawImage, Graphic>("RawImage")
        .Property("texture", [](RawImage& r) { return r.texture; }, [](RawImage& r, std::shared_ptr<Texture2D> t) { r.texture = std::move(t); })
        .Property("uvRect", [](RawImage& r) { return std::vector<float>{r.uvRect.x, r.uvRect.y, r.uvRect.width, r.uvRect.height}; },
                  [](RawImage& r, std::vector<float> v) {
                      // The indexing needs all four numbers; a list of another length, such as {0,
                      // 0, 1}, leaves uvRect as it was.
                      if (v.size() == 4) r.uvRect = {v[0], v[1], v[2], v[3]};
                  });
    // New returns a shared_ptr, so a clip made by a script can be owned by Lua and by the
    // Animation it is assigned to at the same time.
    b.EngineClass<AnimationClip, Object>("AnimationClip")
        .Function("New", [](std::string name, float length) { return std::make_shared<AnimationClip>(std::move(name), length); })
        .Property("length", &AnimationClip::GetLength, &AnimationClip::SetLength)
        .Property("frameRate", &AnimationClip::GetFrameRate, &AnimationClip::SetFrameRate)
        .Property("eventCount", [](AnimationClip& c) { return int(c.GetEvents().size()); });
    b.EngineClass<Animation, Behaviour>("Animation")
        .Property("clip", [](Animation& a) { return a.clip; }, [](Animation& a, std::shared_ptr<AnimationClip> c) { a.clip = std::move(c); })
        .Property("isPlaying", &Animation::IsPlaying)
        .Method("Play", &Animation::Play)
        .Method("Stop", &Animation::Stop);
}

}  // namespace kestrel::lua
