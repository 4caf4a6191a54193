/*
 * Keeps a number within limits and shows it by moving the anchors of a fill and a handle. Pointer
 * input becomes a fraction of the slider's width, then a value through SetNormalizedValue and
 * SetValue. Those calls and the limit setters end in Set, which constrains, stores, shows and then
 * notifies. Copying and prefab reading write the fields directly, without listeners or anchor
 * changes.
 */
#include "engine/Slider.h"

#include <algorithm>
#include <cmath>

#include "engine/RectTransform.h"
#include "engine/SceneObject.h"

namespace engine {

float Slider::Constrain(float v) const {
    // NaN would pass through clamp and compare unequal to everything, so it becomes the minimum.
    if (std::isnan(v)) v = m_min;
    // std::clamp needs its bounds in order, while the limits may be reversed.
    v = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    return m_bWholeNumbers ? std::round(v) : v;
}

void Slider::Set(float value, bool bNotify) {
    const float v = Constrain(value);
    if (v == m_value) return;
    // Stored and shown before the listeners run, so one that reads the slider sees the new value.
    m_value = v;
    ShowValue();
    if (bNotify) m_onValueChanged.Invoke(v);
}

void Slider::ShowValue() {
    // With limits 2 and 6, a value of 3 gives 0.25: the fill spans 0 to 0.25 and the handle's two
    // anchors meet at 0.25.
    const float t = std::clamp(GetNormalizedValue(), 0.0f, 1.0f);
    if (SceneObject* o = fillRect.empty() ? nullptr : GetSceneObject().Find(fillRect))
        if (auto* rt = o->GetComponent<RectTransform>()) {
            rt->anchorMin.x = 0;
            rt->anchorMax.x = t;
        }
    if (SceneObject* o = handleRect.empty() ? nullptr : GetSceneObject().Find(handleRect))
        if (auto* rt = o->GetComponent<RectTransform>()) rt->anchorMin.x = rt->anchorMax.x = t;
}

void Slider::SetFromPointer(const PointerEventData& e) {
    if (!IsInteractable()) return;
    const Rect r = RectTransform::ScreenRectOf(GetSceneObject());
    if (r.width <= 0) return;
    // A pointer past either end counts as that end. With the rectangle at x 100 and 200 wide, x
    // 150 gives 0.25.
    SetNormalizedValue(std::clamp((e.position.x - r.x) / r.width, 0.0f, 1.0f));
}

void Slider::SetValue(float value) { Set(value, true); }
void Slider::SetValueWithoutNotify(float value) { Set(value, false); }

float Slider::GetNormalizedValue() const {
    // Equal limits would divide by zero.
    if (m_max == m_min) return 0;
    return (m_value - m_min) / (m_max - m_min);
}

// Works for reversed limits too: from 10 to 0, t = 0.25 gives 7.5.
void Slider::SetNormalizedValue(float t) { SetValue(m_min + (m_max - m_min) * t); }

void Slider::SetMinValue(float v) {
    m_min = v;
    // Fits the current value to the new limit: raising the minimum to 5 turns a value of 2 into 5
    // and notifies.
    Set(m_value, true);
}
void Slider::SetMaxValue(float v) {
    m_max = v;
    Set(m_value, true);
}
void Slider::SetWholeNumbers(bool b) {
    m_bWholeNumbers = b;
    Set(m_value, true);
}

void Slider::CopyFrom(const Component& source) {
    Selectable::CopyFrom(source);
    if (auto* s = dynamic_cast<const Slider*>(&source)) {
        m_min = s->m_min;
        m_max = s->m_max;
        m_bWholeNumbers = s->m_bWholeNumbers;
        m_value = s->m_value;
        fillRect = s->fillRect;
        handleRect = s->handleRect;
    }
}

void Slider::ReadProperties(PropertyReader& in) {
    Selectable::ReadProperties(in);
    in.Read("minValue", m_min);
    in.Read("maxValue", m_max);
    in.Read("wholeNumbers", m_bWholeNumbers);
    in.Read("fillRect", fillRect);
    in.Read("handleRect", handleRect);
    float v = m_value;
    in.Read("value", v);
    // Read after the limits and the whole-number flag, because Constrain depends on them.
    m_value = Constrain(v);
}

void Slider::WriteProperties(PropertyWriter& out) const {
    Selectable::WriteProperties(out);
    out.Write("minValue", m_min);
    out.Write("maxValue", m_max);
    out.Write("wholeNumbers", m_bWholeNumbers);
    out.Write("value", m_value);
    out.Write("fillRect", fillRect);
    out.Write("handleRect", handleRect);
}

}  // namespace engine
