/*
 * Holds an on/off state and mirrors it in the enabled flag of the check mark's graphics. Reading
 * and copying change just the fields; Start then shows the state.
 */
#include "engine/Toggle.h"

#include "engine/Graphic.h"
#include "engine/SceneObject.h"

namespace engine {

void Toggle::SetIsOn(bool bOn) {
    // Also ends the recursion when a listener sets the same value again.
    if (bOn == m_bIsOn) return;
    m_bIsOn = bOn;
    // Comes before the listeners, so they see the check mark already updated.
    ShowState();
    m_onValueChanged.Invoke(bOn);
}

void Toggle::ShowState() {
    if (const SceneObject* o = graphic.empty() ? nullptr : GetSceneObject().Find(graphic))
        for (auto* g : o->GetComponents<Graphic>()) g->SetEnabled(m_bIsOn);
}

void Toggle::CopyFrom(const Component& source) {
    Selectable::CopyFrom(source);
    if (auto* s = dynamic_cast<const Toggle*>(&source)) {
        m_bIsOn = s->m_bIsOn;
        graphic = s->graphic;
    }
}

void Toggle::ReadProperties(PropertyReader& in) {
    Selectable::ReadProperties(in);
    in.Read("isOn", m_bIsOn);
    in.Read("graphic", graphic);
}

void Toggle::WriteProperties(PropertyWriter& out) const {
    Selectable::WriteProperties(out);
    out.Write("isOn", m_bIsOn);
    out.Write("graphic", graphic);
}

}  // namespace engine
