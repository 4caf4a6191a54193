#pragma once
#include <memory>
#include <string>

namespace engine {
class Engine;
}
namespace render {
class Renderer;
class Window;
}  // namespace render

// What the host shows of the shell: a window drawn every frame (kestrel --window), and a
// screenshot at a moment of the run (kestrel --screenshot FILE --at SECONDS), taken from the
// window or, without one, drawn off-screen by the same renderer. Without either the host draws
// nothing and opens no display.
class HostDisplay {
public:
    struct Options {
        bool bWindow = false;
        std::string screenshotFile;  // empty: none
        double screenshotAt = 0;     // seconds of unscaled game time
        // Or, when set: the frame after the first one in which an active object exists at
        // this path (its start has run and its geometry is built by then).
        std::string screenshotAtPath;
    };
    HostDisplay();
    ~HostDisplay();
    HostDisplay(const HostDisplay&) = delete;
    HostDisplay& operator=(const HostDisplay&) = delete;

    // Opens the window (at the engine's screen size) or the off-screen picture; false with the
    // reason in error.
    bool Open(engine::Engine& engine, const Options& options, std::string& error);
    // After each frame: draws, shows, and takes the screenshot once its time has come (the run
    // then ends with exit code 0).
    void AfterFrame(engine::Engine& engine);
    // Whether the screenshot asked for is still to be taken.
    bool IsScreenshotPending() const { return !m_options.screenshotFile.empty() && !m_bShot; }
    render::Renderer* GetRenderer() const { return m_renderer.get(); }

private:
    void TakeScreenshot(engine::Engine& engine);

    Options m_options;
    std::unique_ptr<render::Window> m_window;
    std::unique_ptr<render::Renderer> m_renderer;
    int m_pumpId = 0;
    bool m_bPathSeen = false;
    engine::Engine* m_engine = nullptr;
    bool m_bShot = false;
};
