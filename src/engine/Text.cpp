/*
 * Turns a string into one quad per character, using glyphs from a font's shared atlas.
 * RememberContent stores the inputs, OnPopulateMesh lays out the stored string, and ContentChanged
 * later compares the stored inputs with the current ones. RememberContent therefore has to come
 * before OnPopulateMesh, or the previous string is drawn. The static LayOut does the geometry and
 * keeps no state of its own.
 */
#include "engine/Text.h"

#include <array>

#include "engine/Font.h"
#include "engine/Texture2D.h"

namespace engine {

namespace {
// Shared by reading and writing, so a written alignment name can be read back.
constexpr std::array<std::pair<const char*, TextAnchor>, 9> kAnchors{{
    {"UpperLeft", TextAnchor::eUpperLeft},
    {"UpperCenter", TextAnchor::eUpperCenter},
    {"UpperRight", TextAnchor::eUpperRight},
    {"MiddleLeft", TextAnchor::eMiddleLeft},
    {"MiddleCenter", TextAnchor::eMiddleCenter},
    {"MiddleRight", TextAnchor::eMiddleRight},
    {"LowerLeft", TextAnchor::eLowerLeft},
    {"LowerCenter", TextAnchor::eLowerCenter},
    {"LowerRight", TextAnchor::eLowerRight},
}};
}  // namespace

std::shared_ptr<Font> Text::GetFont() const {
    // The flag is needed because an empty font name equals the initial m_fontName and would
    // otherwise look resolved. A null result is cached too, until the name changes.
    if (!m_bFontResolved || m_fontName != font) {
        m_font = Font::Find(font);
        m_fontName = font;
        m_bFontResolved = true;
    }
    return m_font;
}

std::shared_ptr<Texture2D> Text::GetMainTexture() const {
    auto f = GetFont();
    return f ? f->GetAtlas() : nullptr;
}

bool Text::ContentChanged() const {
    if (m_built.fontSize != fontSize || m_built.alignment != alignment || m_built.font != font) return true;
    // Another text sharing the font may have changed the atlas since this mesh was built, leaving
    // its uv out of date.
    if (auto f = GetFont(); f && f->GetAtlasGeneration() != m_built.atlasGeneration) return true;
    return m_built.text != GetDrawnText();
}

// The atlas generation is not stored here; OnPopulateMesh records it, since layout itself can
// change it.
void Text::RememberContent() {
    m_built.text = GetDrawnText();
    m_built.font = font;
    m_built.fontSize = fontSize;
    m_built.alignment = alignment;
}

void Text::OnPopulateMesh(UiMesh& mesh, const Rect& r) {
    // Rasterising new glyphs may grow the atlas, which moves the uv of every glyph placed
    // before: lay out again then (the glyphs are all in the atlas by the second round).
    const std::shared_ptr<Font> f = GetFont();
    for (int round = 0; round < 8; ++round) {
        // Taken before the layout, so a change made by the layout shows up in the comparison
        // below. If the rounds run out, the stored generation stays behind the font's and
        // ContentChanged asks for another build.
        const uint64_t generation = f ? f->GetAtlasGeneration() : 0;
        mesh.Clear();
        Layout(mesh, r, f);
        m_built.atlasGeneration = generation;
        if (!f || f->GetAtlasGeneration() == generation) return;
    }
}

void Text::Layout(UiMesh& mesh, const Rect& r, const std::shared_ptr<Font>& f) {
    m_preferredSize = LayOut(mesh, r, f.get(), m_built.text, fontSize, alignment, Color32::FromColor(color));
}

Vector2 Text::LayOut(UiMesh& mesh, const Rect& r, Font* f, std::string_view text, int fontSize, TextAnchor alignment, Color32 c) {
    const std::u32string chars = DecodeUtf8(text);
    // Four equal vertices draw nothing but keep the quad index equal to the character index.
    auto empty = [&](float x, float y) {
        const UiVertex v{{x, y, 0}, c, {0, 0}};
        mesh.AddQuad(v, v, v, v);
    };
    if (!f) {
        for (size_t i = 0; i < chars.size(); ++i) empty(r.x, r.y + r.height);
        return {};
    }
    // ReadProperties rejects only negative sizes, so 0 can arrive here.
    const int size = std::max(fontSize, 1);
    const FontMetrics m = f->GetMetrics(size);
    // Lines, each shaped on its own.
    std::vector<std::pair<size_t, size_t>> lines;  // [begin, end) in chars, the newline excluded
    // There is at least one line, even for an empty string, so lines.size() - 1 below cannot wrap.
    // "a\n" gives [0, 1) and [2, 2).
    for (size_t b = 0;;) {
        const size_t e = chars.find(U'\n', b);
        lines.emplace_back(b, e == std::u32string::npos ? chars.size() : e);
        if (e == std::u32string::npos) break;
        b = e + 1;
    }
    std::vector<std::vector<ShapedChar>> shaped(lines.size());
    float widest = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        f->ShapeLine(std::u32string_view(chars).substr(lines[l].first, lines[l].second - lines[l].first), size, shaped[l]);
        const auto& s = shaped[l];
        widest = std::max(widest, s.empty() ? 0.0f : s.back().penX + s.back().advance);
    }
    // From the first line's ascender to the last line's descender. With line height 15, ascender
    // 10 and descender -3, two lines take 15 + 13 = 28.
    const float blockHeight = m.lineHeight * float(lines.size() - 1) + (m.ascender - m.descender);
    const int a = int(alignment);
    // Relies on the order of TextAnchor: eLowerCenter is 7, giving column 1 and row 2.
    const int col = a % 3, row = a / 3;  // 0 left / upper, 1 centre / middle, 2 right / lower
    const float top = r.y + r.height;
    // In a rectangle 100 high at y = 0, a block of 28 with ascender 10 starts its baseline at 90
    // (upper), 54 (middle) or 18 (lower).
    float baseline = row == 0 ? top - m.ascender
                   : row == 1 ? top - (r.height - blockHeight) * 0.5f - m.ascender
                              : r.y + blockHeight - m.ascender;
    for (size_t l = 0; l < lines.size(); ++l, baseline -= m.lineHeight) {
        const auto& s = shaped[l];
        const float width = s.empty() ? 0.0f : s.back().penX + s.back().advance;
        // A line wider than the rectangle is not clipped: centred text sticks out equally on both
        // sides, right-aligned text on the left.
        const float x0 = col == 0 ? r.x : col == 1 ? r.x + (r.width - width) * 0.5f : r.x + r.width - width;
        for (const ShapedChar& sc : s) {
            const float px = x0 + sc.penX + sc.offsetX, py = baseline + sc.offsetY;
            const AtlasGlyph& g = sc.bHasGlyph ? f->GetGlyph(sc.glyphIndex, size) : AtlasGlyph{};
            // Characters without a bitmap still get their quad, at the plain pen position without
            // the shaping offset.
            if (g.bEmpty) {
                empty(x0 + sc.penX, baseline);
                continue;
            }
            const float x = px + g.box.x, y = py + g.box.y, w = g.box.width, h = g.box.height;
            mesh.AddQuad({{x, y, 0}, c, {g.uv.x, g.uv.y}}, {{x, y + h, 0}, c, {g.uv.x, g.uv.y + g.uv.height}},
                         {{x + w, y + h, 0}, c, {g.uv.x + g.uv.width, g.uv.y + g.uv.height}},
                         {{x + w, y, 0}, c, {g.uv.x + g.uv.width, g.uv.y}});
        }
        // The last line has no newline after it, so it gets no extra quad.
        if (l + 1 < lines.size()) empty(x0 + width, baseline);  // the newline
    }
    return {widest, blockHeight};
}

void Text::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    if (auto* s = dynamic_cast<const Text*>(&source)) {
        m_text = s->m_text;
        font = s->font;
        fontSize = s->fontSize;
        alignment = s->alignment;
    }
}

void Text::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.Read("text", m_text);
    in.Read("font", font);
    // A negative size is reported and replaced by the default, so loading can go on.
    if (in.Read("fontSize", fontSize) && fontSize < 0) {
        in.AddError("property \"fontSize\": must not be negative");
        fontSize = 14;
    }
    in.ReadEnum<TextAnchor>("alignment", alignment, kAnchors);
}

void Text::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    out.Write("text", m_text);
    out.Write("font", font);
    out.Write("fontSize", fontSize);
    out.WriteEnum<TextAnchor>("alignment", alignment, kAnchors);
}

}  // namespace engine
