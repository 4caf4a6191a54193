/*
 * Exposes BarVisulization to Lua with Behaviour as its base: its settings are fields that map
 * directly to the C++ members, while MusicData goes through a getter and has no setter.
 */
#include <optional>

#include "lua/engine/EngineStack.h"
#include "scene/BarVisulization.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(BarVisulization) {
    using kestrel::BarVisulization;
    b.Class<BarVisulization, engine::Behaviour>("BarVisulization")
        .Method("SetAudio", &BarVisulization::SetAudio)
        .Function("HSVtoRGB", &BarVisulization::HSVtoRGB)
        .Field("barsSprites", &BarVisulization::barsSprites)
        .Field("imgs", &BarVisulization::imgs)
        .Field("sampleType", &BarVisulization::sampleType)
        .Field("sampleLen", &BarVisulization::sampleLen)
        .Field("heighMultiplyer", &BarVisulization::heighMultiplyer)
        .Field("colorMultiplyer", &BarVisulization::colorMultiplyer)
        .Field("s", &BarVisulization::s)
        .Field("v", &BarVisulization::v)
        // A copy of the levels (nil before the first analysed frame).
        .Property("MusicData", [](BarVisulization& bv) -> std::optional<std::vector<float>> {
            // Dereferencing copies the whole vector, so a script that changes its table leaves the
            // component's levels alone, and each read costs one copy.
            if (const auto* d = bv.GetMusicData()) return *d;
            return std::nullopt;
        });
}

}  // namespace kestrel::lua
