#pragma once

namespace kestrel {

// The loading screen's installed layout: the platform facade's bundle "loading" + PackExtName
// in its data folder, opened once (unscrambled when bundle scrambling is on) and kept open for
// the process; its prefab "LoadingUI" replaces the built-in layout.
class LoadingBundle {
public:
    // Installs the layout source of the loading screen (once per process).
    static void Install();
    // Closes the kept bundle (tests).
    static void Reset();
};

}  // namespace kestrel
