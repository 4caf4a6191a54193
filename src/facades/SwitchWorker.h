#pragma once
#include "engine/Behaviour.h"

namespace kestrel {

// The worker behind the switch screen: shows the loading screen and follows SwitchProgress (16)
// events. Here only its place on the root object; the switching code fills it in.
class SwitchWorker : public engine::Behaviour {
    KESTREL_COMPONENT(SwitchWorker, engine::Behaviour)
};

}  // namespace kestrel
