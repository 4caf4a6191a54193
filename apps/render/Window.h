#pragma once
#include <memory>
#include <string>

#include "WindowInput.h"

struct SDL_Window;

namespace engine {
class Engine;
}

namespace render {

// The desktop window the shell is shown in: opened at the engine's screen size, resizable; its
// events reach the engine through WindowInput.
class Window {
public:
    // Needs a display (SDL's video subsystem); null with the reason in error when there is none.
    static std::unique_ptr<Window> Open(const std::string& title, int width, int height, std::string& error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Takes every waiting event and hands it to the engine (call on the main thread).
    void PumpEvents(engine::Engine& engine);
    // A size the scripts set (Screen.SetResolution) resizes the window.
    void FollowScreenSize(engine::Engine& engine);
    bool IsCloseRequested() const { return m_input.IsCloseRequested(); }
    SDL_Window* Handle() const { return m_window; }

private:
    explicit Window(SDL_Window* window);

    SDL_Window* m_window;
    WindowInput m_input;
    int m_width = 0, m_height = 0;  // the size last seen or asked for
};

}  // namespace render
