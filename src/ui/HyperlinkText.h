#pragma once
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/EventHandlers.h"
#include "engine/Text.h"
#include "lua/LuaRef.h"

namespace kestrel {

// A UI text with links written in mark-up, by default <a href=ADDRESS>TEXT</a>. The text is
// drawn with each link's mark-up replaced by its TEXT, underlined when bShowUnline. A click
// on a link's text calls onHrefClick(ADDRESS) (and the native listener), and with bAutoJump
// also opens ADDRESS through Application::OpenURL.
//
// HrefRegex is an ECMAScript regular expression whose first group is the address and whose
// second is the link's text (quotes around the address are dropped); matches are taken left to
// right without overlapping. Mark-up that does not match (an unclosed tag) stays as it is in
// the drawn text, and a link inside a link's text shows as text: the first closing tag ends
// the outer link.
class HyperlinkText : public engine::Text, public engine::IPointerClickHandler {
    KESTREL_COMPONENT(HyperlinkText, engine::Text)
public:
    static constexpr const char* kDefaultHrefRegex = R"(<a href=([^>\n\s]+)>(.*?)(</a>))";

    // One link: its address, its text, where that text is among the drawn characters
    // [startIndex, endIndex) (code points), and its rectangles (one per line it spans) in the
    // text's local units, taken from the final geometry.
    struct HrefInfo {
        std::string name;
        std::string text;
        int startIndex = 0, endIndex = 0;
        std::vector<engine::Rect> boxes;
    };

    HyperlinkText();
    const std::string& GetHrefRegex() const { return m_hrefRegex; }
    // Throws std::invalid_argument (nothing changed) for a pattern that does not compile or
    // has fewer than two groups.
    void SetHrefRegex(const std::string& pattern);
    bool bShowUnline = true;
    bool bAutoJump = false;
    lua::LuaFunction onHrefClick;
    std::function<void(const std::string&)> hrefListener;  // for native callers

    // The links with their rectangles, the geometry rebuilt first when dirty.
    const std::vector<HrefInfo>& GetHyperlinkInfo();
    // The link whose rectangle holds the screen point, or null.
    const HrefInfo* LinkAt(engine::Vector2 screenPoint);

    std::string GetDrawnText() const override;
    void OnPointerClick(engine::PointerEventData& e) override;
    void OnDestroy() override { onHrefClick.Release(); }

protected:
    void OnMeshModified(engine::UiMesh& mesh, const engine::Rect& localRect) override;

private:
    void Parse() const;
    std::string m_hrefRegex = kDefaultHrefRegex;
    std::regex m_regex;
    // The parse of the current text and pattern.
    mutable std::string m_parsedSource;
    mutable bool m_bParsed = false;
    mutable std::string m_drawn;
    mutable std::vector<HrefInfo> m_links;
};

}  // namespace kestrel
