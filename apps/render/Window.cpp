/*
 * Opens an SDL window and carries sizes and events between it and the engine. PumpEvents drains
 * SDL's queue into m_input, while FollowScreenSize works the other way, from the engine's screen
 * size to the window. Both record the size in m_width and m_height, so a size already handled in
 * one direction is not applied again in the other.
 */
#include "Window.h"

#include <SDL.h>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace render {

std::unique_ptr<Window> Window::Open(const std::string& title, int width, int height, std::string& error) {
    // Touches arrive as touches only: a mouse made up from them would press twice.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // SIGINT and SIGTERM stay the host's own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window (no display?): ") + SDL_GetError();
        return nullptr;
    }
    SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!w) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        // No Window object exists yet to do this in its destructor, so the video subsystem started
        // above is released here.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // SDL sends SDL_TEXTINPUT events only while text input is on, and Deliver types into fields
    // from those events.
    SDL_StartTextInput();
    auto window = std::unique_ptr<Window>(new Window(w));
    // The window may come out at another size than the one asked for, and mouse positions are
    // scaled by the real one.
    SDL_GetWindowSize(w, &window->m_width, &window->m_height);
    window->m_input.SetWindowSize(window->m_width, window->m_height);
    return window;
}

Window::Window(SDL_Window* window) : m_window(window) {}

Window::~Window() {
    SDL_StopTextInput();
    SDL_DestroyWindow(m_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::PumpEvents(engine::Engine& engine) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            m_width = e.window.data1;
            m_height = e.window.data2;
        }
        m_input.Deliver(e, engine);
    }
}

void Window::FollowScreenSize(engine::Engine& engine) {
    const auto& app = engine.GetAppState();
    if (app.screenWidth == m_width && app.screenHeight == m_height) return;
    if (app.screenWidth <= 0 || app.screenHeight <= 0) return;
    engine::Log::Info("host: window set to the screen size " + std::to_string(app.screenWidth) + " x " + std::to_string(app.screenHeight));
    // Stored at once, without waiting for SDL's size event, so the next call finds the sizes equal
    // and returns early.
    m_width = app.screenWidth;
    m_height = app.screenHeight;
    SDL_SetWindowSize(m_window, m_width, m_height);
    m_input.SetWindowSize(m_width, m_height);
}

}  // namespace render
