/*
 * Collects the controls that components draw during a GUI pass and matches queued pointer clicks
 * to buttons. BeginPass opens the pass on an empty list, the GUI calls append to it through the
 * current engine's context, and EndPass closes it and hands the list to the sink.
 */
#include "engine/Gui.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

void GuiContext::BeginPass() {
    m_calls.clear();
    m_bInPass = true;
}

void GuiContext::EndPass() {
    m_bInPass = false;
    m_clicks.clear();
    if (m_sink) m_sink(m_calls);
}

void GuiContext::Add(GuiDrawCall call) {
    if (!m_bInPass) {
        if (!m_bWarnedOutside) Log::Error("GUI: controls can only be drawn in OnGUI; ignored: " + call.text);
        m_bWarnedOutside = true;
        return;
    }
    m_calls.push_back(std::move(call));
}

bool GuiContext::TakeClick(const Rect& rect) {
    if (!m_bInPass) return false;
    // The oldest queued click inside the rectangle is used up, so one click presses one button: of
    // two overlapping buttons, the one drawn first takes it.
    auto it = std::find_if(m_clicks.begin(), m_clicks.end(), [&](const Vector2& p) { return rect.Contains(p.x, p.y); });
    if (it == m_clicks.end()) return false;
    m_clicks.erase(it);
    return true;
}

void GUI::Label(const Rect& rect, std::string_view text, const GUIStyle& style) {
    Engine::Current().GetGui().Add({GuiDrawCall::Kind::eLabel, rect, std::string(text), style});
}

void GUI::Box(const Rect& rect, std::string_view text, const GUIStyle& style) {
    Engine::Current().GetGui().Add({GuiDrawCall::Kind::eBox, rect, std::string(text), style});
}

bool GUI::Button(const Rect& rect, std::string_view text, const GUIStyle& style) {
    auto& gui = Engine::Current().GetGui();
    gui.Add({GuiDrawCall::Kind::eButton, rect, std::string(text), style});
    return gui.TakeClick(rect);
}

}  // namespace engine
