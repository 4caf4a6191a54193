#pragma once
#include <string>

namespace kestrel {

// Values the shell only holds for the scripts. They survive facade switches, so the hall's and a
// game's scripts (separate script machines) can pass values through them.
struct GlobalShare {
    static inline std::string smallGameStartArg = "";
    static inline std::string ext1 = "";
    static inline bool needUpdateGame = false;
};

}  // namespace kestrel
