/*
 * Keeps the chosen index inside the option list by passing new values through one clamp, which
 * gives 0 for an empty list. Only SetValue runs the listeners; the other paths change the index
 * silently.
 */
#include "engine/Dropdown.h"

#include <algorithm>

namespace engine {

int Dropdown::Constrain(int index) const {
    if (m_options.empty()) return 0;
    // With three options, 7 becomes 2 and -1 becomes 0.
    return std::clamp(index, 0, int(m_options.size()) - 1);
}

void Dropdown::SetOptions(std::vector<std::string> options) {
    m_options = std::move(options);
    m_value = Constrain(m_value);
}

void Dropdown::AddOptions(const std::vector<std::string>& options) {
    m_options.insert(m_options.end(), options.begin(), options.end());
}

void Dropdown::ClearOptions() {
    m_options.clear();
    m_value = 0;
}

void Dropdown::SetValue(int index) {
    const int v = Constrain(index);
    // Comes before the equality test, so choosing the current option again still closes the list.
    Hide();
    if (v == m_value) return;
    m_value = v;
    m_onValueChanged.Invoke(v);
}

void Dropdown::SetValueWithoutNotify(int index) { m_value = Constrain(index); }

std::string Dropdown::GetCaptionText() const { return m_options.empty() ? std::string() : m_options[size_t(m_value)]; }

void Dropdown::CopyFrom(const Component& source) {
    Selectable::CopyFrom(source);
    if (auto* s = dynamic_cast<const Dropdown*>(&source)) {
        m_options = s->m_options;
        m_value = s->m_value;
    }
}

void Dropdown::ReadProperties(PropertyReader& in) {
    Selectable::ReadProperties(in);
    // The options are read first because the value is clamped against them.
    in.Read("options", m_options);
    int v = m_value;
    in.Read("value", v);
    m_value = Constrain(v);
}

void Dropdown::WriteProperties(PropertyWriter& out) const {
    Selectable::WriteProperties(out);
    out.Write("options", m_options);
    out.Write("value", m_value);
}

}  // namespace engine
