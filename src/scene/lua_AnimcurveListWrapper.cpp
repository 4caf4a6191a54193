/*
 * Exposes AnimcurveListWrapper to Lua with Component as its base, giving scripts its GetCurve
 * method and its curves field.
 */
#include "scene/AnimcurveListWrapper.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(AnimcurveListWrapper) {
    using kestrel::AnimcurveListWrapper;
    b.Class<AnimcurveListWrapper, engine::Component>("AnimcurveListWrapper")
        .Method("GetCurve", &AnimcurveListWrapper::GetCurve)
        .Field("curves", &AnimcurveListWrapper::curves);
}

}  // namespace kestrel::lua
