#pragma once
// Fonts for UI texts: a FreeType face shaped with HarfBuzz, and a glyph atlas texture.
//
// Font::GetDefault() is the first font file found of: $KESTREL_UI_FONT, then the Debian fonts
// that cover Chinese and Latin ("fonts-wqy-microhei", then "fonts-noto-cjk", then
// "fonts-wqy-zenhei"). A Text whose font name is empty uses it; a Text that names a font file
// (an absolute path) loads that file; a name that does not load is logged once and the default
// font used instead.
//
// Glyphs are rasterised (anti-aliased, 8-bit coverage) on first use into one atlas per font: a
// Texture2D of RGBA32 pixels, white with the coverage in alpha, 1024 pixels wide, growing in
// height (256 up to 8192) as glyphs arrive. Its GetApplyCount() grows with every change; when
// it grows taller every uv changes, and GetAtlasGeneration() tells texts to rebuild. A full
// atlas logs an error once and further new glyphs are drawn as empty quads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Asset.h"
#include "engine/Vector3.h"

namespace engine {

class Texture2D;

// One character of a shaped line: where the pen is, and the glyph drawn there.
struct ShapedChar {
    float penX = 0;        // the pen's position along the line before this character
    float advance = 0;     // how far the pen moves for it
    float offsetX = 0, offsetY = 0;  // the shaper's placement of the glyph from the pen
    uint32_t glyphIndex = 0;
    bool bHasGlyph = false;  // false: a character folded into its neighbour's glyph, or a newline
};

// A glyph in the atlas: its bitmap's box from the pen on the baseline (x right, y up), and its
// part of the atlas in uv.
struct AtlasGlyph {
    Rect box;
    Rect uv;
    bool bEmpty = true;  // nothing to draw (a space)
};

struct FontMetrics {
    float ascender = 0;   // above the baseline
    float descender = 0;  // below it (negative)
    float lineHeight = 0; // baseline to baseline
};

class Font : public Asset {
public:
    ~Font() override;
    const char* AssetTypeName() const override { return "Font"; }

    // Loads a font file (faceIndex for collections). Null, with the reason in error, when the
    // file is not a font FreeType reads.
    static std::shared_ptr<Font> Load(const std::string& path, int faceIndex = 0, std::string* error = nullptr);
    // The default UI font (above); null when none of them is installed (logged once).
    static std::shared_ptr<Font> GetDefault();
    // By a Text's font name: empty for the default, else a font file (cached per name).
    static std::shared_ptr<Font> Find(const std::string& name);

    const std::string& GetPath() const { return m_path; }
    FontMetrics GetMetrics(int pixelSize);
    // Shapes one line (no newlines in it) at pixelSize: exactly one ShapedChar per code point,
    // in logical order.
    void ShapeLine(std::u32string_view line, int pixelSize, std::vector<ShapedChar>& out);
    // The glyph at pixelSize, rasterised into the atlas on first use.
    const AtlasGlyph& GetGlyph(uint32_t glyphIndex, int pixelSize);
    // A fully opaque spot of the atlas (for underlines and plain quads drawn with text).
    Rect GetWhiteUv();

    const std::shared_ptr<Texture2D>& GetAtlas() const;
    uint64_t GetAtlasGeneration() const;

    // FreeType's advance (hinted, in pixels) of a glyph at pixelSize, as the shaper uses it.
    float GetAdvance(uint32_t glyphIndex, int pixelSize);
    uint32_t GetGlyphIndex(char32_t codePoint) const;

    struct Impl;

private:
    Font() = default;
    std::unique_ptr<Impl> m_impl;
    std::string m_path;
};

// UTF-8 to code points; each byte of a malformed sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace engine
