#pragma once
#include <cstdint>

namespace kestrel {

// The application slots: the platform hall and one small game.
enum class FaceType : int32_t {
    ePlat = 0,
    eGame = 1,
    eCnt = 2,  // number of slots
};

}  // namespace kestrel
