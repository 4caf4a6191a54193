/*
 * Ends the application from the engine callback that matches step: Start handles 0 and 2,
 * LateUpdate 1 and FixedUpdate 3.
 */
#include "facades/QuitExcutor.h"

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace kestrel {

void QuitExcutor::QuitNow() { engine::Application::Quit(0); }

void QuitExcutor::Start() {
    m_bStarted = true;
    m_startFrame = engine::Time::GetFrameCount();
    if (step == 0)
        QuitNow();
    else if (step == 2)
        StartRoutine(QuitAtEndOfNextFrame());
}

engine::Routine QuitExcutor::QuitAtEndOfNextFrame() {
    co_await engine::NextFrame();
    co_await engine::WaitForEndOfFrame();
    QuitNow();
}

void QuitExcutor::FixedUpdate() {
    // Several fixed steps may share a frame, so the frame number is compared: with a start on
    // frame 10, the quit waits for frame 11 or later.
    if (step == 3 && m_bStarted && engine::Time::GetFrameCount() > m_startFrame) {
        step = -1;  // once
        QuitNow();
    }
}

void QuitExcutor::LateUpdate() {
    if (step != 1) return;
    step = -1;
    QuitNow();
    engine::Destroy(this);
}

}  // namespace kestrel
