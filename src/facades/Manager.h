#pragma once
#include "facades/Base.h"

namespace kestrel {

// Base of the six managers a facade registers.
class Manager : public Base {
    KESTREL_COMPONENT(Manager, Base)
};

}  // namespace kestrel
