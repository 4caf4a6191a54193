#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Sprite.h"
#include "engine/Text.h"
#include "engine/Vector3.h"

namespace engine {

// How an immediate-mode control is drawn. Font size 0 means the host's default.
struct GUIStyle {
    Color textColor{1, 1, 1, 1};
    int fontSize = 0;
    bool bBackground = true;  // whether a box is drawn behind the text
    TextAnchor alignment = TextAnchor::eUpperLeft;
    bool operator==(const GUIStyle&) const = default;
};

// One control drawn in the GUI pass, in screen coordinates (origin top left, y down).
struct GuiDrawCall {
    enum class Kind { eLabel, eBox, eButton };
    Kind kind;
    Rect rect;
    std::string text;
    GUIStyle style;
};

// The immediate-mode GUI of one engine. Components draw in their OnGUI step through the static
// GUI calls below; each GUI pass starts an empty list of draw calls, and at its end the list is
// handed to the host's sink, if any (a headless host records and ignores it). Tests read the
// last pass's list. Pointer clicks queued by the host or a test are offered to the buttons of
// the next pass and dropped at its end.
class GuiContext {
public:
    using Sink = std::function<void(const std::vector<GuiDrawCall>&)>;

    void SetSink(Sink sink) { m_sink = std::move(sink); }
    // The draw calls of the latest GUI pass (complete once the pass has ended).
    const std::vector<GuiDrawCall>& GetDrawCalls() const { return m_calls; }
    void QueueClick(float x, float y) { m_clicks.push_back({x, y}); }

    // Called by the frame loop around the GUI pass.
    void BeginPass();
    void EndPass();
    bool IsInPass() const { return m_bInPass; }

    // Used by GUI.
    void Add(GuiDrawCall call);
    bool TakeClick(const Rect& rect);

private:
    std::vector<GuiDrawCall> m_calls;
    std::vector<Vector2> m_clicks;
    Sink m_sink;
    bool m_bInPass = false;
    bool m_bWarnedOutside = false;
};

// Immediate-mode controls, valid in OnGUI. Outside the GUI pass they draw nothing (logged
// once).
class GUI {
public:
    static void Label(const Rect& rect, std::string_view text, const GUIStyle& style = LabelStyle());
    static void Box(const Rect& rect, std::string_view text, const GUIStyle& style = BoxStyle());
    // True when a queued click lands inside the button in this pass.
    static bool Button(const Rect& rect, std::string_view text, const GUIStyle& style = BoxStyle());

    static GUIStyle LabelStyle() { return GUIStyle{.bBackground = false}; }
    static GUIStyle BoxStyle() { return GUIStyle{.bBackground = true, .alignment = TextAnchor::eMiddleCenter}; }
};

}  // namespace engine
