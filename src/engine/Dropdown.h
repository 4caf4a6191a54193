#pragma once
#include <string>
#include <vector>

#include "engine/EventHandlers.h"
#include "engine/Selectable.h"
#include "engine/UiEvent.h"

namespace engine {

// A UI drop-down list: a list of option texts and the index of the chosen one. A pointer click
// opens or closes the list (the headless engine draws no list; a host or a test chooses with
// SetValue).
class Dropdown : public Selectable, public IPointerClickHandler {
    KESTREL_COMPONENT(Dropdown, Selectable)
public:
    const std::vector<std::string>& GetOptions() const { return m_options; }
    // Replaces the options; the value is kept within them (without notifying).
    void SetOptions(std::vector<std::string> options);
    void AddOptions(const std::vector<std::string>& options);
    void ClearOptions();

    int GetValue() const { return m_value; }
    // Kept within the options; runs the value-changed listeners when the index changes.
    void SetValue(int index);
    void SetValueWithoutNotify(int index);
    // The chosen option's text ("" without options).
    std::string GetCaptionText() const;

    bool IsExpanded() const { return m_bExpanded; }
    void Show() { m_bExpanded = IsInteractable(); }
    void Hide() { m_bExpanded = false; }
    void OnPointerClick(PointerEventData&) override { m_bExpanded ? Hide() : Show(); }

    UiEvent<int>& OnValueChanged() { return m_onValueChanged; }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

private:
    int Constrain(int index) const;
    std::vector<std::string> m_options;
    int m_value = 0;
    bool m_bExpanded = false;
    UiEvent<int> m_onValueChanged;
};

}  // namespace engine
