#pragma once
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/Routine.h"

namespace kestrel {

class AppFacade;
class ThreadManager;

// Brings a facade's installed files up to date with its update server. Here: the boot switch
// autoCheckNet and the routine the game manager runs; the update subsystem writes the rest.
class UpdateWorker : public engine::Behaviour {
    KESTREL_COMPONENT(UpdateWorker, engine::Behaviour)

public:
    // Wait for a network connection before starting (set from the built-in configuration).
    static inline bool autoCheckNet = false;

    // Updates the files in dataPath from the facade's update folder; ends when they are current.
    // Started by the game manager on itself.
    engine::Routine StartWork(std::string dataPath, std::shared_ptr<AppFacade> facade, ThreadManager* threadMgr);
};

}  // namespace kestrel
