#pragma once
#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/UiEvent.h"

#include <string>

namespace engine {

// A UI slider: a value kept within [minValue, maxValue], optionally whole numbers only. A press
// or a drag sets the value from the pointer's place along the slider's rectangle (left to
// right), without a drag threshold.
//
// The bar shows the value through two children named by path below the slider: the fill
// (`fillRect`, default "Fill Area/Fill"), whose rectangle spans its parent from the left edge to
// the value (its horizontal anchors 0 and the normalised value), and the handle (`handleRect`,
// default "Handle Slide Area/Handle"), anchored at the value. A path that names no object is
// left alone: a slider without those children shows only its own graphics.
class Slider : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
    KESTREL_COMPONENT(Slider, Selectable)
public:
    float GetValue() const { return m_value; }
    // Clamps (and rounds with whole numbers) and runs the value-changed listeners when the
    // stored value changes.
    void SetValue(float value);
    void SetValueWithoutNotify(float value);
    // The value as a fraction of the range (0 when the range is empty).
    float GetNormalizedValue() const;
    void SetNormalizedValue(float t);

    float GetMinValue() const { return m_min; }
    float GetMaxValue() const { return m_max; }
    bool GetWholeNumbers() const { return m_bWholeNumbers; }
    // Changing the range or the rounding re-clamps the value (notifying when it changes).
    void SetMinValue(float v);
    void SetMaxValue(float v);
    void SetWholeNumbers(bool b);

    UiEvent<float>& OnValueChanged() { return m_onValueChanged; }

    void OnPointerDown(PointerEventData& e) override {
        Selectable::OnPointerDown(e);
        SetFromPointer(e);
    }
    void OnDrag(PointerEventData& e) override { SetFromPointer(e); }
    void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }

    std::string fillRect = "Fill Area/Fill";
    std::string handleRect = "Handle Slide Area/Handle";

    void Start() override { ShowValue(); }
    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    void SetFromPointer(const PointerEventData& e);
    float Constrain(float v) const;
    void Set(float value, bool bNotify);
    // Moves the fill's and the handle's anchors to the value.
    void ShowValue();

    float m_min = 0, m_max = 1, m_value = 0;
    bool m_bWholeNumbers = false;
    UiEvent<float> m_onValueChanged;
};

}  // namespace engine
