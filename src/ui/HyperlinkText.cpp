/*
 * Separates link mark-up from the visible text, then finds where each link landed in the finished
 * geometry so that clicks can be matched to it. Parse produces the drawn text and the character
 * range of each link, and OnMeshModified turns those ranges into rectangles and adds underlines.
 * LinkAt tests a point against the rectangles, and OnPointerClick reports the hit. The parse is
 * cached in mutable members, keyed on the source text and reset when the pattern changes.
 */
#include "ui/HyperlinkText.h"

#include <algorithm>
#include <stdexcept>

#include "engine/Application.h"
#include "engine/Font.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"

namespace kestrel {

namespace {
// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as
// "é" counts once. Link ranges need this unit because the mesh is indexed by character, not by
// byte.
int CodePoints(std::string_view s) {
    int n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}
// Quotes are removed only as a matching pair. A lone quote character, or an opening quote without
// its partner, stays part of the address.
std::string Unquote(std::string s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
    return s;
}
}  // namespace

HyperlinkText::HyperlinkText() : m_regex(kDefaultHrefRegex) {}

void HyperlinkText::SetHrefRegex(const std::string& pattern) {
    // The pattern is compiled into a local first, and the members are assigned only after both
    // checks pass, which is what leaves the old pattern working after a throw.
    std::regex re;
    try {
        re.assign(pattern);
    } catch (const std::regex_error& e) {
        throw std::invalid_argument("HrefRegex \"" + pattern + "\" is not a regular expression (" + e.what() + ")");
    }
    if (re.mark_count() < 2)
        throw std::invalid_argument("HrefRegex \"" + pattern + "\" needs two groups: the address, then the link's text");
    m_hrefRegex = pattern;
    m_regex = std::move(re);
    // The source text has not changed, so without this reset Parse would see equal text and keep
    // the links of the old pattern.
    m_bParsed = false;
    SetVerticesDirty();
}

void HyperlinkText::Parse() const {
    const std::string& src = GetText();
    if (m_bParsed && src == m_parsedSource) return;
    m_parsedSource = src;
    m_bParsed = true;
    m_drawn.clear();
    m_links.clear();
    int drawnChars = 0;
    auto it = src.cbegin();
    for (std::sregex_iterator m(src.cbegin(), src.cend(), m_regex), end; m != end; ++m) {
        const std::smatch& match = *m;
        if (match.length(0) == 0) continue;  // a pattern that matches nothing adds no link
        // For "Go <a href=x>here</a>!" the text before the match is "Go ", so the link starts at 3
        // and ends at 7. The remaining "!" is appended after the loop, which gives "Go here!".
        const std::string before(it, match[0].first);
        m_drawn += before;
        drawnChars += CodePoints(before);
        HrefInfo link;
        link.name = Unquote(match.str(1));
        link.text = match.str(2);
        link.startIndex = drawnChars;
        drawnChars += CodePoints(link.text);
        link.endIndex = drawnChars;
        m_drawn += link.text;
        m_links.push_back(std::move(link));
        it = match[0].second;
    }
    m_drawn.append(it, src.cend());
}

std::string HyperlinkText::GetDrawnText() const {
    Parse();
    return m_drawn;
}

void HyperlinkText::OnMeshModified(engine::UiMesh& mesh, const engine::Rect&) {
    Parse();
    // Decoding gives one element per code point, so the indices from Parse apply directly both
    // here and to the quads.
    const std::u32string chars = engine::DecodeUtf8(m_drawn);
    for (HrefInfo& link : m_links) {
        link.boxes.clear();
        bool bOpen = false;
        engine::Rect box;
        auto close = [&] {
            if (bOpen) link.boxes.push_back(box);
            bOpen = false;
        };
        for (int i = link.startIndex; i < link.endIndex && i < int(chars.size()); ++i) {
            // The newline still uses up an index, so the character after it is looked up four
            // vertices further on.
            if (chars[size_t(i)] == U'\n') {  // a new line: a new rectangle
                close();
                continue;
            }
            // The geometry may hold fewer quads than the text has characters. The loop stops
            // there, and the close() after it still keeps the rectangle gathered so far.
            if (i * 4 + 3 >= mesh.VertexCount()) break;
            float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
            for (int k = 0; k < 4; ++k) {
                const engine::Vector3 p = mesh.GetVertex(i * 4 + k).position;
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
            if (!bOpen) {
                box = {x0, y0, x1 - x0, y1 - y0};
                bOpen = true;
            } else {
                // The right and top edges are computed before box.x and box.y move, since they are
                // derived from the old origin and size.
                const float bx1 = std::max(box.x + box.width, x1), by1 = std::max(box.y + box.height, y1);
                box.x = std::min(box.x, x0), box.y = std::min(box.y, y0);
                box.width = bx1 - box.x, box.height = by1 - box.y;
            }
        }
        close();
    }
    // The rectangles are complete by now, so links stay clickable when underlines are off or there
    // is no font.
    if (!bShowUnline) return;
    auto font = GetFont();
    if (!font) return;
    // Underlines go after every character's quad (so character i keeps vertices 4i..4i+3),
    // a bar of the text's colour under each rectangle, drawn from the atlas's white spot.
    const engine::Rect w = font->GetWhiteUv();
    const engine::Color32 c = engine::Color32::FromColor(color);
    // The bar grows with the font, at 2 units for size 28, and never drops below 1.
    const float thickness = std::max(1.0f, float(fontSize) / 14.0f);
    for (const HrefInfo& link : m_links)
        for (const engine::Rect& b : link.boxes) {
            if (b.width <= 0) continue;
            const float y = b.y - thickness;
            mesh.AddQuad({{b.x, y, 0}, c, {w.x, w.y}}, {{b.x, y + thickness, 0}, c, {w.x, w.y + w.height}},
                         {{b.x + b.width, y + thickness, 0}, c, {w.x + w.width, w.y + w.height}},
                         {{b.x + b.width, y, 0}, c, {w.x + w.width, w.y}});
        }
}

const std::vector<HyperlinkText::HrefInfo>& HyperlinkText::GetHyperlinkInfo() {
    // Rebuilding comes first because the rectangles are filled in OnMeshModified; a parse alone
    // yields links without any.
    Rebuild();
    Parse();
    return m_links;
}

// The returned pointer refers into m_links, so it is valid only until the next parse clears that
// list. Edges count as inside, and the first link that matches wins.
const HyperlinkText::HrefInfo* HyperlinkText::LinkAt(engine::Vector2 p) {
    GetHyperlinkInfo();
    // The mesh's origin is the pivot of the text's rectangle on the screen.
    const engine::Rect r = engine::RectTransform::ScreenRectOf(GetSceneObject());
    const engine::Rect local = GetLocalRect();
    // Subtracting the pivot's screen position gives local units: with r.x 100 and local.x -50 the
    // pivot is at 150, so a click at 170 becomes 20.
    const float lx = p.x - (r.x - local.x), ly = p.y - (r.y - local.y);
    for (const HrefInfo& link : m_links)
        for (const engine::Rect& b : link.boxes)
            if (lx >= b.x && lx <= b.x + b.width && ly >= b.y && ly <= b.y + b.height) return &link;
    return nullptr;
}

void HyperlinkText::OnPointerClick(engine::PointerEventData& e) {
    const HrefInfo* link = LinkAt(e.position);
    if (!link) return;
    const std::string href = link->name;  // the listeners may change the text
    if (hrefListener) hrefListener(href);
    // A script error is logged and goes no further, so the address is still opened below when
    // bAutoJump is set.
    if (onHrefClick) {
        try {
            onHrefClick.Call(href);
        } catch (const std::exception& ex) {
            lua::LogScriptError(GetObjectName() + " HyperlinkText.onHrefClick", ex.what());
        }
    }
    if (bAutoJump) engine::Application::OpenURL(href);
}

}  // namespace kestrel
