#include "facades/Base.h"
#include "facades/Manager.h"
#include "facades/View.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// The shell's component bases: nothing besides equality; derived objects keep their type.
KESTREL_LUA_BINDING(Base) {
    b.Class<kestrel::Base, engine::Behaviour>("Base");
    b.Class<kestrel::Manager, kestrel::Base>("Manager");
    b.Class<kestrel::View, kestrel::Base>("View");
}

}  // namespace kestrel::lua
