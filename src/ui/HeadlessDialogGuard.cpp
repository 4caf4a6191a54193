/*
 * Turns a per-frame look at the loading screen into a timeout. The first frame that shows the
 * panel records the time and the question, later frames compare against that record, and a frame
 * without the panel clears the waiting flag.
 */
#include "ui/HeadlessDialogGuard.h"

#include <memory>

#include "boot/StringFormat.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "ui/LoadingUI.h"

namespace kestrel {

namespace {
std::string Seconds(double s) { return StringFormat::Format("{0:0.#}", {s}); }
}  // namespace

void HeadlessDialogGuard::Update(double now) {
    LoadingUI::DisplayState state;
    const bool bShown = LoadingUI::GetActiveDisplay(state) && state.bNetTipShown;
    if (!bShown) {
        m_bWaiting = false;
        return;
    }
    // The question is stored once, so a text that changes while the panel stays up neither
    // restarts the wait nor alters the final message.
    if (!m_bWaiting) {
        m_bWaiting = true;
        m_since = now;
        m_question = state.netTip;
        engine::Log::Warning("dialog: \"" + m_question + "\" [retry / quit]: nobody can answer it here; the run ends with exit code " +
                             std::to_string(EXIT_CODE) + " unless it is answered within " + Seconds(m_seconds) + " s");
        return;
    }
    // With a bound of 30, a panel first seen at 10 ends the run at 40. The second condition stops
    // later frames from asking to quit again.
    if (now - m_since >= m_seconds && !engine::Application::IsQuitRequested())
        engine::Application::Quit(EXIT_CODE, "the dialog \"" + m_question + "\" was not answered within " + Seconds(m_seconds) + " s");
}

void HeadlessDialogGuard::Install(engine::Engine& engine, double seconds) {
    if (seconds <= 0) return;
    auto guard = std::make_shared<HeadlessDialogGuard>(seconds);
    engine::Engine* e = &engine;
    // The lambda shares ownership of the guard, which keeps it alive after Install returns, while
    // the engine is held as a plain pointer.
    engine.AddFramePump([guard, e] { guard->Update(e->GetClock().GetUnscaledTime()); });
}

}  // namespace kestrel
