/*
 * Ties routines and timed calls to a behaviour by passing them to the current engine's scheduler
 * with this object as their owner. Stopping, cancelling and querying go by that owner, so one
 * behaviour does not affect another's.
 */
#include "engine/Behaviour.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/RoutineScheduler.h"
#include "engine/SceneObject.h"

namespace engine {

// The scheduler is taken from the routine's own state, so this does not depend on
// Engine::Current().
Behaviour::~Behaviour() {
    // The scene stops them before it destroys a behaviour; this covers a behaviour that dies
    // some other way.
    if (!m_routines.empty() && m_routines.front()) m_routines.front()->scheduler->StopAllOf(this);
}

// The flag changes before the notification, so code run by it already sees the new value; setting
// the same value notifies nobody.
void Behaviour::SetEnabled(bool bEnabled) {
    if (m_bEnabled == bEnabled) return;
    m_bEnabled = bEnabled;
    NotifyEnabledChanged();
}

RoutineHandle Behaviour::StartRoutine(Routine routine) {
    // The destruction checks come first, so the scene object is not asked for once they fail. A
    // disabled behaviour on an active object may still start routines.
    if (IsDestroyed() || IsDestroyPending() || !GetSceneObject().IsActiveInHierarchy()) {
        Log::Error("Routine couldn't be started because the object '" + GetObjectName() + "' is inactive");
        return {};
    }
    return RoutineHandle(Engine::Current().GetScheduler().Start(this, std::move(routine)));
}

void Behaviour::StopRoutine(const RoutineHandle& handle) {
    // An expired handle, or one whose routine belongs to another behaviour, is ignored.
    if (auto s = handle.Lock(); s && s->owner == this) s->scheduler->Stop(s);
}

void Behaviour::StopAllRoutines() { Engine::Current().GetScheduler().StopAllOf(this); }

void Behaviour::Invoke(std::string name, std::function<void()> fn, double delaySeconds) {
    Engine::Current().GetScheduler().Invoke(this, std::move(name), std::move(fn), delaySeconds, 0);
}

void Behaviour::InvokeRepeating(std::string name, std::function<void()> fn, double delaySeconds, double rateSeconds) {
    Engine::Current().GetScheduler().Invoke(this, std::move(name), std::move(fn), delaySeconds, rateSeconds);
}

// The name goes by pointer so that the overloads without one can pass null.
void Behaviour::CancelInvoke(const std::string& name) { Engine::Current().GetScheduler().CancelInvoke(this, &name); }
void Behaviour::CancelInvoke() { Engine::Current().GetScheduler().CancelInvoke(this, nullptr); }
bool Behaviour::IsInvoking(const std::string& name) const { return Engine::Current().GetScheduler().IsInvoking(this, &name); }
bool Behaviour::IsInvoking() const { return Engine::Current().GetScheduler().IsInvoking(this, nullptr); }

}  // namespace engine
