#include "lua/engine/EngineStack.h"
#include "scene/CPathSpline.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// SplinePath.CPathSpline.New(); path:Restore({{x=, y=, z=}, ...}); path:GetPosAt(i, t) ...
// The fields can be read and assigned; assigning them does not recompute the path (Restore
// does), and a segment whose coefficients were never computed raises the index error.
KESTREL_LUA_BINDING(CPathSpline) {
    using kestrel::SplinePath::CPathSpline;
    b.Class<CPathSpline>("CPathSpline", "SplinePath")
        .Constructor<>()
        .Method("Restore", &CPathSpline::Restore)
        .Method("GetPosAt", &CPathSpline::GetPosAt)
        .Method("GetSpeedAt", &CPathSpline::GetSpeedAt)
        .Method("GetAngleAt", &CPathSpline::GetAngleAt)
        .Field("xDatas", &CPathSpline::xDatas)
        .Field("yDatas", &CPathSpline::yDatas)
        .Field("ptCount", &CPathSpline::ptCount);
}

}  // namespace kestrel::lua
