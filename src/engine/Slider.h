#pragma once
#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/UiEvent.h"

namespace engine {

// A UI slider: a value kept within [minValue, maxValue], optionally whole numbers only. A press
// or a drag sets the value from the pointer's place along the slider's rectangle (left to
// right), without a drag threshold.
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

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    void SetFromPointer(const PointerEventData& e);
    float Constrain(float v) const;
    void Set(float value, bool bNotify);

    float m_min = 0, m_max = 1, m_value = 0;
    bool m_bWholeNumbers = false;
    UiEvent<float> m_onValueChanged;
};

}  // namespace engine
