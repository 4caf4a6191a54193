/*
 * Draws the engine's scene after a frame, into a window or an off-screen picture, and can save one
 * frame as a PNG. Open decides what exists: a window with its renderer, a renderer alone, or
 * neither, in which case AfterFrame returns at once. AfterFrame works out whether the picture is
 * due, draws, takes it and then presents. The run's end is requested through Application::Quit, so
 * the frame loop stops on its own terms.
 */
#include "HostDisplay.h"

#include <cstdio>

#include "Renderer.h"
#include "Window.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Scene.h"

HostDisplay::HostDisplay() = default;

HostDisplay::~HostDisplay() {
    // The pump holds a raw pointer to the window, so it has to go before the window does. The
    // engine is called only while it is still the current one, since m_engine alone cannot tell
    // whether it lives.
    if (m_pumpId && m_engine && engine::Engine::HasCurrent() && &engine::Engine::Current() == m_engine)
        m_engine->RemoveFramePump(m_pumpId);
    m_renderer.reset();  // before the window it draws into
    m_window.reset();
}

bool HostDisplay::Open(engine::Engine& engine, const Options& options, std::string& error) {
    m_options = options;
    m_engine = &engine;
    const auto& app = engine.GetAppState();
    if (options.bWindow) {
        m_window = render::Window::Open("Kestrel", app.screenWidth, app.screenHeight, error);
        if (!m_window) return false;
        m_renderer = render::Renderer::ForWindow(m_window->Handle(), error);
        if (!m_renderer) return false;
        // The window's input is read before the frame's updates, as pointer input is.
        render::Window* window = m_window.get();
        m_pumpId = engine.AddFramePump([window, &engine] { window->PumpEvents(engine); });
        engine::Log::Info("host: window of " + std::to_string(app.screenWidth) + " x " + std::to_string(app.screenHeight) +
                          " (" + m_renderer->DriverName() + ")");
    } else if (!options.screenshotFile.empty()) {
        m_renderer = render::Renderer::Offscreen(app.screenWidth, app.screenHeight, error);
        if (!m_renderer) return false;
    }
    return true;
}

void HostDisplay::AfterFrame(engine::Engine& engine) {
    if (!m_renderer) return;
    bool bShotDue = false;
    if (IsScreenshotPending()) {
        if (m_options.screenshotAtPath.empty()) {
            // The small margin absorbs rounding: thirty steps of 1/30 s may add up to slightly
            // less than 1, and the shot would slip by a frame.
            bShotDue = engine.GetClock().GetUnscaledTime() + 1e-9 >= m_options.screenshotAt;
        } else {
            // Reads the flag before updating it, which gives the one-frame delay: an object first
            // found after frame 10 has its picture taken after frame 11.
            bShotDue = m_bPathSeen;
            m_bPathSeen = m_bPathSeen || engine.GetScene().Find(m_options.screenshotAtPath);
        }
    }
    if (!m_window && !bShotDue) return;  // off-screen, nothing is drawn until the picture is due
    if (m_window) m_window->FollowScreenSize(engine);
    if (!m_window) {
        std::string error;
        const auto& app = engine.GetAppState();
        // The screen size may have changed since Open, and there is no window to follow here. On
        // failure m_bShot is set as well, so the shot no longer counts as pending and is not tried
        // again.
        if (!m_renderer->Resize(app.screenWidth, app.screenHeight, error)) {
            engine::Application::Quit(1, error);
            m_bShot = true;
            return;
        }
    }
    m_renderer->Draw(engine);
    // Taken between drawing and presenting, so the pixels read belong to the frame just drawn.
    if (bShotDue) TakeScreenshot(engine);
    m_renderer->Present();
}

void HostDisplay::TakeScreenshot(engine::Engine& engine) {
    // Set before the attempt, so a failed read or write is not repeated on a later frame.
    m_bShot = true;
    render::RgbaImage picture;
    std::string error;
    if (!m_renderer->ReadPixels(picture, error) || !render::WritePngFile(m_options.screenshotFile, picture, error)) {
        engine::Application::Quit(1, "the screenshot was not written: " + error);
        return;
    }
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", engine.GetClock().GetUnscaledTime());
    engine::Log::Info("host: screenshot " + m_options.screenshotFile + " written (" + std::to_string(picture.width) + " x " +
                      std::to_string(picture.height) + ", " + std::to_string(m_renderer->DrawCalls()) + " draw calls, at " + at + " s)");
    engine::Application::Quit(0);
}
