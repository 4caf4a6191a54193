#pragma once
#include "engine/Behaviour.h"
#include "engine/Ref.h"

namespace kestrel {

// The update routes and the server choice. Here only what the boot component calls: the
// instance, created with its scene object "UrlsUpdate" on first use, and its one-time Init. The
// route configuration code fills in the rest.
class ConfigUpdate : public engine::Behaviour {
    KESTREL_COMPONENT(ConfigUpdate, engine::Behaviour)

public:
    static ConfigUpdate& Inst();
    // Loads the routes and the stored state; once per process (later calls do nothing).
    void Init();

    bool bInit = false;

private:
    static inline engine::Ref<ConfigUpdate> inst;
};

}  // namespace kestrel
