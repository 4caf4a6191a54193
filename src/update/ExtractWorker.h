#pragma once
#include "engine/Behaviour.h"
#include "engine/Routine.h"

namespace kestrel {

// First-run extraction of the packaged files into the data folder. Here: the routine the game
// manager waits for; the update subsystem writes the extraction itself.
class ExtractWorker : public engine::Behaviour {
    KESTREL_COMPONENT(ExtractWorker, engine::Behaviour)

public:
    engine::Routine Extract();
};

}  // namespace kestrel
