#pragma once
#include "facades/Manager.h"

namespace kestrel {

// Creates the facade's panels. The resource subsystem fills it in.
class PanelManager : public Manager {
    KESTREL_COMPONENT(PanelManager, Manager)
};

}  // namespace kestrel
