#pragma once
#include <cstdint>
#include <map>

union SDL_Event;

namespace engine {
class Engine;
}

namespace render {

// Turns a window's SDL events into the engine's input, on the main thread from a frame pump:
//
//   left mouse button     pointer 0: press, release; moves (with the button up: hovering)
//   mouse wheel           a scroll at the mouse position (up and right positive)
//   touch                 pointers 1, 2, ... by finger, lowest free number first
//   typed text            into the selected input field; Backspace deletes its last character,
//                         Return ends the edit (the field is deselected)
//   window resized        the engine's screen size (Screen.width, Screen.height)
//   focus gained / lost   the shell's focus notices
//   window closed         the shell quits with exit code 0, as after a polite kill
//
// Window coordinates (origin top left) become screen pixels (origin bottom left), scaled when
// the window and the screen differ in size.
class WindowInput {
public:
    // The window's current size, which the pointer positions are measured in.
    void SetWindowSize(int width, int height) {
        m_width = width;
        m_height = height;
    }
    // Returns false for an event of no concern to the engine.
    bool Deliver(const SDL_Event& event, engine::Engine& engine);
    bool IsCloseRequested() const { return m_bClosed; }

private:
    float ScreenX(engine::Engine& engine, float windowX) const;
    float ScreenY(engine::Engine& engine, float windowY) const;
    int FingerPointer(int64_t finger, bool bAssign);

    int m_width = 0, m_height = 0;
    float m_mouseX = 0, m_mouseY = 0;  // screen pixels
    std::map<int64_t, int> m_fingers;  // SDL finger id -> pointer id
    bool m_bClosed = false;
};

}  // namespace render
