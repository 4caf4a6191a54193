#pragma once
#include "facades/Base.h"

namespace kestrel {

// Base of the script behaviours.
class View : public Base {
    KESTREL_COMPONENT(View, Base)
};

}  // namespace kestrel
