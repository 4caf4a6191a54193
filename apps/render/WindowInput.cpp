/*
 * Sorts SDL events by type and passes them to the engine's event system, the focused input field
 * or the application state. Mouse positions go through ScreenX and ScreenY, which need the size
 * given to SetWindowSize; finger positions are scaled directly. m_fingers keeps a finger's pointer
 * id from press to release, and the last mouse position is kept because wheel events are delivered
 * there.
 */
#include "WindowInput.h"

#include <SDL.h>

#include <algorithm>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/EventSystem.h"
#include "engine/InputField.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"

namespace render {

namespace {
// Being selected is not enough: a selected field without focus gives null, and the key or text is
// then left unhandled.
engine::InputField* FocusedField(engine::Engine& engine) {
    auto* selected = engine.GetEventSystem().GetSelected();
    auto* field = selected ? selected->GetComponent<engine::InputField>() : nullptr;
    return field && field->IsFocused() ? field : nullptr;
}
}  // namespace

// In a window 800 wide with a screen 1600 wide, x 200 becomes 400. Until a window width is known,
// the value passes unscaled.
float WindowInput::ScreenX(engine::Engine& engine, float windowX) const {
    const int screen = engine.GetAppState().screenWidth;
    return m_width > 0 ? windowX * float(screen) / float(m_width) : windowX;
}

// Scales before flipping, because the flip is measured in screen pixels: with a window 600 high
// and a screen 1200 high, y 150 scales to 300 and becomes 900.
float WindowInput::ScreenY(engine::Engine& engine, float windowY) const {
    const int screen = engine.GetAppState().screenHeight;
    const float scaled = m_height > 0 ? windowY * float(screen) / float(m_height) : windowY;
    return float(screen) - scaled;
}

// Only a press assigns an id; a move or release of an unknown finger gets -1, which Deliver
// ignores. The search starts at 1 because 0 is the mouse. With 1 and 3 taken, a new finger gets 2.
int WindowInput::FingerPointer(int64_t finger, bool bAssign) {
    if (auto it = m_fingers.find(finger); it != m_fingers.end()) return it->second;
    if (!bAssign) return -1;
    int id = 1;
    while (std::any_of(m_fingers.begin(), m_fingers.end(), [id](const auto& f) { return f.second == id; })) ++id;
    m_fingers[finger] = id;
    return id;
}

bool WindowInput::Deliver(const SDL_Event& event, engine::Engine& engine) {
    auto& events = engine.GetEventSystem();
    switch (event.type) {
        case SDL_MOUSEMOTION:
            // SDL marks mouse events made up from touches with this id; the finger cases below
            // already report those touches.
            if (event.motion.which == SDL_TOUCH_MOUSEID) return false;
            m_mouseX = ScreenX(engine, float(event.motion.x));
            m_mouseY = ScreenY(engine, float(event.motion.y));
            events.PointerMove({m_mouseX, m_mouseY}, 0);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) return false;
            m_mouseX = ScreenX(engine, float(event.button.x));
            m_mouseY = ScreenY(engine, float(event.button.y));
            if (event.type == SDL_MOUSEBUTTONDOWN) events.PointerDown({m_mouseX, m_mouseY}, 0);
            else events.PointerUp({m_mouseX, m_mouseY}, 0);
            return true;
        }
        case SDL_MOUSEWHEEL: {
            if (event.wheel.which == SDL_TOUCH_MOUSEID) return false;
            float dx = event.wheel.preciseX, dy = event.wheel.preciseY;
            // A flipped wheel reports both axes negated, so they are turned back to keep up and
            // right positive.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            events.Scroll({m_mouseX, m_mouseY}, {dx, dy}, 0);
            return true;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            const int id = FingerPointer(event.tfinger.fingerId, event.type == SDL_FINGERDOWN);
            if (id < 0) return false;
            const auto& app = engine.GetAppState();
            // SDL gives finger positions as fractions of the window from the top left, so the
            // window's size is not needed: y 0.25 on a screen 1000 high becomes 750.
            const engine::Vector2 p{event.tfinger.x * float(app.screenWidth), (1.0f - event.tfinger.y) * float(app.screenHeight)};
            if (event.type == SDL_FINGERDOWN) events.PointerDown(p, id);
            else if (event.type == SDL_FINGERMOTION) events.PointerMove(p, id);
            else {
                events.PointerUp(p, id);
                // Frees the number for the next finger. This comes last, since the id was needed
                // for the release.
                m_fingers.erase(event.tfinger.fingerId);
            }
            return true;
        }
        case SDL_TEXTINPUT:
            if (auto* field = FocusedField(engine)) return field->TypeText(event.text.text);
            return false;
        case SDL_KEYDOWN: {
            auto* field = FocusedField(engine);
            if (!field) return false;
            const SDL_Keycode key = event.key.keysym.sym;
            if (key == SDLK_BACKSPACE) return field->DeleteBackward();
            if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
                events.SetSelected(nullptr);  // the edit ends as when the player taps elsewhere
                return true;
            }
            return false;
        }
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    const int w = event.window.data1, h = event.window.data2;
                    if (w <= 0 || h <= 0) return false;
                    auto& app = engine.GetAppState();
                    // Compared before the engine's size is overwritten. After FollowScreenSize the
                    // engine already holds the new size, so that event logs nothing and returns
                    // false.
                    const bool bChanged = app.screenWidth != w || app.screenHeight != h;
                    SetWindowSize(w, h);
                    app.screenWidth = w;
                    app.screenHeight = h;
                    if (bChanged) engine::Log::Info("host: window resized to " + std::to_string(w) + " x " + std::to_string(h));
                    return bChanged;
                }
                case SDL_WINDOWEVENT_FOCUS_GAINED: engine.SetFocused(true); return true;
                case SDL_WINDOWEVENT_FOCUS_LOST: engine.SetFocused(false); return true;
                // Leaves only the inner switch, then falls through so that a closed window and
                // SDL_QUIT share one path.
                case SDL_WINDOWEVENT_CLOSE: break;
                default: return false;
            }
            [[fallthrough]];
        case SDL_QUIT:
            // Closing the last window makes SDL send SDL_QUIT as well; the flag lets the first of
            // the two quit and ignores the second.
            if (m_bClosed) return false;
            m_bClosed = true;
            engine::Log::Info("host: the window was closed");
            engine::Application::Quit(0);
            return true;
        default: return false;
    }
}

}  // namespace render
