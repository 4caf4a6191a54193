/*
 * Supplies the parts of a component that depend on its owner: combining its own enable flag with
 * the object's active state, copying it for a cloned tree, and pairing OnEnable with OnDisable as
 * that state changes.
 */
#include "engine/Component.h"

#include <typeinfo>

#include "engine/ComponentRegistry.h"
#include "engine/Log.h"
#include "engine/SafeCall.h"
#include "engine/Scene.h"
#include "engine/SceneObject.h"

namespace engine {

const std::string& Component::GetObjectName() const { return m_owner->GetName(); }

bool Component::IsActiveAndEnabled() const {
    return m_owner && !IsDestroyed() && m_owner->IsActiveInHierarchy() && IsEnabled();
}

std::unique_ptr<Component> Component::Clone() const {
    auto c = CreateSameClass();
    if (!c) c = ComponentRegistry::Create(TypeName());
    // A subclass without its own KESTREL_COMPONENT would be copied as its base: refuse that.
    if (c && typeid(*c) != typeid(*this)) c.reset();
    if (c) c->CopyFrom(*this);
    return c;
}

std::string Component::DescribeStep(const char* step) const {
    std::string where = std::string(TypeName()) + "." + step;
    if (m_owner) where += " (" + m_owner->GetPath() + ")";
    return where;
}

void Component::NotifyEnabledChanged() {
    if (!m_owner || IsDestroyed() || !m_owner->IsActiveInHierarchy()) return;
    if (IsEnabled() && !m_bEnableNotified) {
        Ref<Component> alive(this);
        // Set before the call, so a component that disables itself inside OnEnable still gets its
        // OnDisable.
        m_bEnableNotified = true;
        RunStep("OnEnable", &Component::OnEnable);
        // OnEnable may have destroyed this component; the reference is tested first so that no
        // dead pointer is queued for Start.
        if (alive) m_owner->m_scene.QueueStart(this);
    } else if (!IsEnabled() && m_bEnableNotified) {
        m_bEnableNotified = false;
        RunStep("OnDisable", &Component::OnDisable);
    }
}

}  // namespace engine
