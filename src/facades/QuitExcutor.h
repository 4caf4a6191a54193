#pragma once
#include "engine/Behaviour.h"

namespace kestrel {

// Quits the application at a chosen point of the frame (MiscCTool::Quit creates it on a new
// scene object "quit"):
//   0  at once, on its first frame;
//   1  in the late phase of its first frame, after every update of that frame; then it removes
//      itself;
//   2  after one frame, at the end of the next frame;
//   3  after one frame, at the next fixed-rate step;
//   any other value: never (it stays idle).
class QuitExcutor : public engine::Behaviour {
    KESTREL_COMPONENT(QuitExcutor, engine::Behaviour)

public:
    int step = 0;

    void Start() override;
    void FixedUpdate() override;
    void LateUpdate() override;

private:
    engine::Routine QuitAtEndOfNextFrame();
    static void QuitNow();
    uint64_t m_startFrame = 0;
    bool m_bStarted = false;
};

}  // namespace kestrel
