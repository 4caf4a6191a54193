#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/Graphic.h"

namespace engine {

class Font;

enum class TextAnchor { eUpperLeft, eUpperCenter, eUpperRight, eMiddleLeft, eMiddleCenter, eMiddleRight,
                        eLowerLeft, eLowerCenter, eLowerRight };

// A UI text: the string, font, size, colour and alignment, and its geometry.
//
// Geometry: exactly one quad (4 vertices, 2 triangles) per character (code point) of the drawn
// string, in order, newlines and spaces included (those as quads of no size at the pen), so
// character i owns vertices 4i..4i+3 and stream vertices 6i..6i+5. Each line is shaped with
// HarfBuzz over the FreeType face (Font.h) at fontSize pixels; quads are the glyph bitmaps'
// boxes, uv into the font's atlas (GetMainTexture). Lines break at "\n" only (no wrapping);
// each line is aligned in the rectangle by its own width, the block of lines by its height
// (line height from the font), the first baseline one ascender below the top for upper
// alignments.
class Text : public Graphic {
    KESTREL_COMPONENT(Text, Graphic)
public:
    const std::string& GetText() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

    std::string font;  // font name; empty for the default font (Font::Find)
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::eUpperLeft;

    // The string that is drawn: the text itself here (a subclass may draw another form of it).
    virtual std::string GetDrawnText() const { return m_text; }
    // The resolved font, or null when none is installed.
    std::shared_ptr<Font> GetFont() const;
    std::shared_ptr<Texture2D> GetMainTexture() const override;
    // Lays out a string in rectangle r (origin bottom left) as a Text draws it, into mesh; the
    // geometry described above, for a font that may be null (empty quads). Returns the width of
    // the widest line and the height of the block.
    static Vector2 LayOut(UiMesh& mesh, const Rect& r, Font* font, std::string_view text, int fontSize,
                          TextAnchor alignment, Color32 color);
    // Width of the widest line and height of the block, in UI units, as last built.
    Vector2 GetPreferredSize() const { return m_preferredSize; }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

protected:
    void OnPopulateMesh(UiMesh& mesh, const Rect& localRect) override;
    bool ContentChanged() const override;
    void RememberContent() override;

private:
    void Layout(UiMesh& mesh, const Rect& localRect, const std::shared_ptr<Font>& f);
    std::string m_text;
    struct Built {
        std::string text, font;
        int fontSize = -1;
        TextAnchor alignment = TextAnchor::eUpperLeft;
        uint64_t atlasGeneration = 0;
    } m_built;
    mutable std::shared_ptr<Font> m_font;
    mutable std::string m_fontName;
    mutable bool m_bFontResolved = false;
    Vector2 m_preferredSize;
};

}  // namespace engine
