#include "engine/Toggle.h"

namespace engine {

void Toggle::SetIsOn(bool bOn) {
    if (bOn == m_bIsOn) return;
    m_bIsOn = bOn;
    m_onValueChanged.Invoke(bOn);
}

void Toggle::CopyFrom(const Component& source) {
    Selectable::CopyFrom(source);
    if (auto* s = dynamic_cast<const Toggle*>(&source)) m_bIsOn = s->m_bIsOn;
}

void Toggle::ReadProperties(PropertyReader& in) {
    Selectable::ReadProperties(in);
    in.Read("isOn", m_bIsOn);
}

void Toggle::WriteProperties(PropertyWriter& out) const {
    Selectable::WriteProperties(out);
    out.Write("isOn", m_bIsOn);
}

}  // namespace engine
