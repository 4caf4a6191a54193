#pragma once
#include <functional>
#include <string>

#include "ui/LoadingUI.h"

namespace engine {
class Engine;
}

namespace kestrel {

// Shows the loading screen on a terminal for the headless host: one line with the bar, the
// percentage and the description (or the network-problem message), redrawn in place while a
// screen is up. When the screen goes at the end of its loading, the line is drawn full at 100 %
// and kept; when it goes otherwise (the run ends, the screen is destroyed), it is removed.
class TerminalLoadingBar {
public:
    // Receives the line to show; an empty line removes it. bKeep: the line stays on the
    // terminal (it ends with a line break) and the next line starts below it.
    using Writer = std::function<void(const std::string& line, bool bKeep)>;
    TerminalLoadingBar(Writer writer, int columns);

    // Reads the active loading screen and writes the line when it changed.
    void Update();
    // Removes the line if it is shown.
    void Clear();
    // A line typed on the terminal: while the network-problem panel is up, "r" presses its
    // retry button and "q" its quit button. Returns whether the line was used.
    bool HandleInput(const std::string& line);

    // "[#########---------------]  37.50%  description", clipped to the given terminal width
    // (wide characters count two columns); control characters are dropped.
    static std::string ComposeLine(const LoadingUI::DisplayState& state, int columns);

    // On a terminal (stderr, else stdout), pumps a bar on the engine every frame; without one
    // does nothing. When stdin is a terminal too, typed lines reach HandleInput. Returns whether
    // a bar was installed.
    static bool Install(engine::Engine& engine);

private:
    Writer m_writer;
    int m_columns;
    std::string m_shown;
    LoadingUI::DisplayState m_last;  // the state last drawn
    int m_finished = LoadingUI::FinishedCount();
};

}  // namespace kestrel
