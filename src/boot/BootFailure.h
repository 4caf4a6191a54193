#pragma once
#include <string>

namespace kestrel {

// A boot that cannot go on: no usable package or configuration, an unusable data folder, no
// script to run. The shell has logged the cause in its own words; Fatal ends the host after the
// current frame with EXIT_CODE and a one-line English reason, which the host reports at the
// end of the run. The first fatal state wins.
class BootFailure {
public:
    static constexpr int EXIT_CODE = 2;
    static void Fatal(std::string reason);
};

}  // namespace kestrel
