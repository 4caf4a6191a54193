#include "engine/Component.h"

#include "engine/ComponentRegistry.h"
#include "engine/SceneObject.h"
#include "engine/Scene.h"

namespace engine {

const std::string& Component::GetObjectName() const { return m_owner->GetName(); }

bool Component::IsActiveAndEnabled() const {
    return m_owner && !IsDestroyed() && m_owner->IsActiveInHierarchy() && IsEnabled();
}

std::unique_ptr<Component> Component::Clone() const {
    auto c = ComponentRegistry::Create(TypeName());
    if (c) c->CopyFrom(*this);
    return c;
}

void Component::NotifyEnabledChanged() {
    if (!m_owner || IsDestroyed() || !m_owner->IsActiveInHierarchy()) return;
    if (IsEnabled() && !m_bEnableNotified) {
        Ref<Component> alive(this);
        m_bEnableNotified = true;
        OnEnable();
        if (alive) m_owner->m_scene.QueueStart(this);
    } else if (!IsEnabled() && m_bEnableNotified) {
        m_bEnableNotified = false;
        OnDisable();
    }
}

}  // namespace engine
