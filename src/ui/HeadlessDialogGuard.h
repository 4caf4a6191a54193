#pragma once
#include <string>

namespace engine {
class Engine;
}

namespace kestrel {

// The loading screen's network-problem panel waits for the player. A host that nobody can
// answer (no terminal, no pointer input that presses a button) would wait for ever, so this
// guard logs the panel's question when it appears and, when it is still unanswered after the
// bound, ends the host with EXIT_CODE and a one-line reason. An answer in time (the panel
// hidden by a retry) starts the wait afresh for the next question. The bound is counted on the
// unscaled game clock, like the host's run time.
class HeadlessDialogGuard {
public:
    static constexpr int EXIT_CODE = 3;
    static constexpr double DEFAULT_SECONDS = 30;

    explicit HeadlessDialogGuard(double seconds) : m_seconds(seconds) {}

    // Looks at the active loading screen once (per frame).
    void Update(double now);
    bool IsWaiting() const { return m_bWaiting; }

    // Pumps a guard on the engine every frame. seconds <= 0 installs nothing (wait for ever).
    static void Install(engine::Engine& engine, double seconds);

private:
    double m_seconds;
    bool m_bWaiting = false;
    double m_since = 0;
    std::string m_question;
};

}  // namespace kestrel
