#pragma once
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Engine;
}

// Timed pointer input for the headless host (kestrel --input FILE). One event per line:
//
//     # comment
//     TIME ACTION ARGS...
//
// TIME is in seconds of unscaled game time since the start, or "+S" seconds after the
// previous line's time (after a wait: after the moment the wait ended). Actions:
//
//     down|up|move|click POINT     press, release, move, press and release
//     scroll POINT DX DY           the scroll wheel
//     type TEXT...                 text typed into the selected input field
//     wait @PATH [SECONDS]         hold the rest until an active object exists at PATH
//                                  (30 s of unscaled game time by default)
//
// POINT is "X Y" in screen pixels (origin bottom left) or "@PATH", the centre of the
// rectangle of the active scene object at that path ("@UIRoot/DemoPanel/btnStart").
struct InputEvent {
    enum class Kind { eDown, eUp, eMove, eClick, eScroll, eType, eWait };
    Kind kind;
    double time = 0;
    bool bRelative = false;
    float x = 0, y = 0, dx = 0, dy = 0;
    std::string path;  // "@PATH" points and waits
    std::string text;
    double timeout = 30;
    int line = 0;
};

class InputScript {
public:
    InputScript() = default;
    InputScript(const InputScript&) = delete;
    InputScript& operator=(const InputScript&) = delete;

    // Parses the file; on a bad line returns false with "FILE:LINE: what" in error.
    bool Load(const std::string& file, std::string& error);
    bool Parse(const std::string& text, const std::string& name, std::string& error);
    const std::vector<InputEvent>& Events() const { return m_events; }

    // Plays the events on the engine's event system as the game clock reaches them (from a
    // frame pump, before the frame's updates). The script may end before the engine or after
    // it: the engine's pump and shutdown hook do nothing once the script is gone.
    void Attach(engine::Engine& engine);
    // Events not played yet (logged as a warning when the run ends early).
    size_t Remaining() const { return m_events.size() - m_next; }

private:
    void Pump(engine::Engine& engine);
    bool Play(const InputEvent& e);

    std::string m_name;
    std::vector<InputEvent> m_events;
    size_t m_next = 0;
    double m_base = 0;          // what relative times count from
    double m_waitStarted = -1;  // while a wait holds
    bool m_bFailed = false;
    // What the engine's pump and hook reach the script through; empty once it is destroyed.
    std::shared_ptr<InputScript*> m_self = std::make_shared<InputScript*>(this);
};
