#pragma once
#include <string>

namespace kestrel {

// The shell's own plain loading-screen layout, for a package that ships none
// (Resources/Loading/LoadingUI2.json) and for a layout without a network-problem panel: the
// same node names the loading screen reads (root/Slider, root/Lang/<lang>/Text, percent,
// NoNetTip with Text, btnRetry and btnQuit, Tip/tip0..tip6), in Chinese ("ch") and English
// ("en"), as a prefab document (docs/formats.md).
class DefaultLoadingLayout {
public:
    // The whole layout.
    static std::string Json();
    // A prefab of the network-problem panel alone ("NoNetTip"), its labels in the language
    // given ("ch" or "en"; anything else takes "ch").
    static std::string NoNetTipJson(const std::string& lang);
};

}  // namespace kestrel
