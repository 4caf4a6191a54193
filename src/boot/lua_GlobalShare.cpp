/*
 * Registers three static members of GlobalShare for Lua by address, so the binding itself holds no
 * values.
 */
#include "boot/GlobalShare.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(GlobalShare) {
    b.StaticClass("GlobalShare")
        .StaticField("smallGameStartArg", &kestrel::GlobalShare::smallGameStartArg)
        .StaticField("ext1", &kestrel::GlobalShare::ext1)
        .StaticField("needUpdateGame", &kestrel::GlobalShare::needUpdateGame);
}

}  // namespace kestrel::lua
