#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Routine.h"

namespace engine {

// A component with an enable flag and routines. Routines stop when the behaviour is destroyed
// or its object deactivated; disabling the behaviour alone does not stop them.
class Behaviour : public Component {
public:
    KESTREL_COMPONENT(Behaviour, Component)

public:

    bool IsEnabled() const override { return m_bEnabled; }
    void SetEnabled(bool bEnabled);

    // Runs the routine at once up to its first wait. Returns an empty handle (and logs an error)
    // when the behaviour's object is inactive or the behaviour is being destroyed.
    RoutineHandle StartRoutine(Routine routine);
    void StopRoutine(const RoutineHandle& handle);
    void StopAllRoutines();

    // Calls fn once after delay seconds of game time. The name lets callers cancel or query it.
    void Invoke(std::string name, std::function<void()> fn, double delaySeconds);
    // Calls fn after delay seconds and then every rate seconds (rate <= 0 means once).
    void InvokeRepeating(std::string name, std::function<void()> fn, double delaySeconds, double rateSeconds);
    void CancelInvoke(const std::string& name);
    void CancelInvoke();
    bool IsInvoking(const std::string& name) const;
    bool IsInvoking() const;

    ~Behaviour() override;

private:
    friend class RoutineScheduler;
    bool m_bEnabled = true;
    std::vector<RoutineState*> m_routines;  // started and not yet ended, kept by the scheduler
};

}  // namespace engine
