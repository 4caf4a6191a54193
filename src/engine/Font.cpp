/*
 * Loads font files and turns text into positioned glyphs and atlas pixels. One FreeType face
 * serves all pixel sizes of a font, so each operation that depends on the size activates it first.
 * ShapeLine gives glyph indices and pen positions, and GetGlyph rasterises such an index on first
 * use and returns its box and uv. When the atlas grows, the cached uvs are rescaled in place and
 * the generation rises, so uvs copied earlier no longer fit. Default and named fonts are loaded
 * once and kept, failures included.
 */
#include "engine/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "engine/Log.h"
#include "engine/Texture2D.h"

namespace engine {

namespace {
// kPad leaves a free pixel to the right of and above each glyph, so filtered sampling does not
// pick up a neighbour.
constexpr int kAtlasWidth = 1024, kAtlasFirstHeight = 256, kAtlasMaxHeight = 8192, kPad = 1;
// Shared by the shaper, GetGlyph and GetAdvance, so hinted advances agree with the drawn bitmaps.
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT;

// The size fills the upper 32 bits: glyph 5 at size 32 gives 0x2000000005, distinct from glyph 5
// at any other size.
uint64_t GlyphKey(uint32_t glyph, int size) { return (uint64_t(uint32_t(size)) << 32) | glyph; }
}  // namespace

struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    struct Size {
        FT_Size size = nullptr;
        hb_font_t* hb = nullptr;
    };
    std::map<int, Size> sizes;
    // Entries are not erased, and references into an unordered_map survive rehashing, so GetGlyph
    // can hand out references.
    std::unordered_map<uint64_t, AtlasGlyph> glyphs;
    std::shared_ptr<Texture2D> atlas;
    uint64_t generation = 0;
    // The open shelf: the next free x, its bottom row, and its height including padding.
    int shelfX = 0, shelfY = 0, shelfHeight = 0;
    bool bFullReported = false;
    hb_buffer_t* buffer = nullptr;
    std::vector<hb_feature_t> features;

    ~Impl() {
        // The HarfBuzz fonts hold references to the face, so they go before it, and the library
        // goes last.
        for (auto& [px, s] : sizes)
            if (s.hb) hb_font_destroy(s.hb);
        if (buffer) hb_buffer_destroy(buffer);
        if (face) FT_Done_Face(face);  // releases its sizes too
        if (library) FT_Done_FreeType(library);
    }

    // Selects a size on the shared face, creating it on first use. The order matters:
    // FT_Set_Pixel_Sizes changes the active size, and HarfBuzz takes its scale from the face as it
    // stands when the font is created. Sizes are clamped, so 0 becomes 1.
    Size& Activate(int pixelSize) {
        pixelSize = std::clamp(pixelSize, 1, 2048);
        auto it = sizes.find(pixelSize);
        if (it == sizes.end()) {
            Size s;
            FT_New_Size(face, &s.size);
            FT_Activate_Size(s.size);
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize));
            s.hb = hb_ft_font_create_referenced(face);
            hb_ft_font_set_load_flags(s.hb, kLoadFlags);
            it = sizes.emplace(pixelSize, s).first;
        }
        FT_Activate_Size(it->second.size);
        return it->second;
    }

    // A free w x h spot of the atlas (x, y of its bottom-left pixel), growing the atlas upwards
    // when the shelves are full; false when it cannot grow further.
    bool Place(int w, int h, int& x, int& y) {
        if (w + kPad > kAtlasWidth) return false;
        // At shelfX 1000 a 30-wide glyph would need 1031 columns, so it opens a new shelf above
        // the tallest glyph of the current one.
        if (shelfX + w + kPad > kAtlasWidth) {
            shelfY += shelfHeight;
            shelfX = 0;
            shelfHeight = 0;
        }
        while (shelfY + h + kPad > atlas->GetHeight()) {
            if (atlas->GetHeight() >= kAtlasMaxHeight) return false;
            atlas->Resize(kAtlasWidth, std::min(atlas->GetHeight() * 2, kAtlasMaxHeight));
            ++generation;  // every v coordinate changed
            for (auto& [key, g] : glyphs) {
                // Pixels keep their rows while the height doubles: row 64 is v 0.25 at height 256
                // and 0.125 at 512. The halving is exact because 8192 is 256 doubled five times,
                // so the cap never shortens a step.
                g.uv.y *= 0.5f;
                g.uv.height *= 0.5f;
            }
        }
        x = shelfX;
        y = shelfY;
        shelfX += w + kPad;
        shelfHeight = std::max(shelfHeight, h + kPad);
        return true;
    }
};

Font::~Font() = default;

std::shared_ptr<Font> Font::Load(const std::string& path, int faceIndex, std::string* error) {
    // Owned from the start, so each failing return releases whatever was opened through ~Impl. The
    // constructor is private, which rules out make_shared.
    std::shared_ptr<Font> font(new Font());
    font->m_impl = std::make_unique<Impl>();
    Impl& im = *font->m_impl;
    auto fail = [&](const std::string& why) -> std::shared_ptr<Font> {
        if (error) *error = why + ": " + path;
        return nullptr;
    };
    if (FT_Init_FreeType(&im.library) != 0) return fail("FreeType did not start");
    if (FT_New_Face(im.library, path.c_str(), faceIndex, &im.face) != 0) return fail("not a font file");
    // Activate asks for arbitrary pixel sizes, which fonts with only fixed bitmaps cannot give.
    if (!FT_IS_SCALABLE(im.face)) return fail("not a scalable font");
    font->m_path = path;
    font->SetName(std::filesystem::path(path).filename().string());
    im.buffer = hb_buffer_create();
    // One quad per character: no ligatures that would fold several characters into one glyph.
    for (const char* f : {"-liga", "-clig", "-dlig", "-rlig"}) {
        hb_feature_t feature;
        if (hb_feature_from_string(f, -1, &feature)) im.features.push_back(feature);
    }
    im.atlas = std::make_shared<Texture2D>(font->GetName() + " atlas", kAtlasWidth, kAtlasFirstHeight);
    // A 4 x 4 opaque white block at the corner: the white spot of GetWhiteUv.
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    im.atlas->SetPixels32(0, 0, 4, 4, white.data());
    im.atlas->Apply();
    // The first shelf starts to the right of the white block, at x 5, so glyphs cannot overwrite
    // it.
    im.shelfX = 4 + kPad;
    im.shelfHeight = 4 + kPad;
    return font;
}

std::shared_ptr<Font> Font::GetDefault() {
    static std::shared_ptr<Font> s_default;
    static bool s_bTried = false;
    if (s_bTried) return s_default;
    // Set before trying, so a failed search is neither repeated nor logged again.
    s_bTried = true;
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("KESTREL_UI_FONT"); env && *env) candidates.emplace_back(env);
    for (const char* p : {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                          "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                          "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"})
        candidates.emplace_back(p);
    for (const auto& c : candidates) {
        std::string error;
        // A missing file is passed over silently; one that exists but does not load leaves an
        // error to log, and the next candidate is tried.
        if (std::filesystem::exists(c) && (s_default = Load(c, 0, &error))) return s_default;
        if (!error.empty()) Log::Warning("UI font: " + error);
    }
    Log::Error("UI font: no font file found (install fonts-wqy-microhei or set KESTREL_UI_FONT); texts have no glyphs");
    return nullptr;
}

std::shared_ptr<Font> Font::Find(const std::string& name) {
    if (name.empty()) return GetDefault();
    static std::map<std::string, std::shared_ptr<Font>> s_byName;
    auto it = s_byName.find(name);
    if (it != s_byName.end()) return it->second ? it->second : GetDefault();
    std::string error;
    std::shared_ptr<Font> f = Load(name, 0, &error);
    if (!f) Log::Warning("UI font \"" + name + "\" not loaded (" + error + "); the default font is used");
    // A failed load is stored as null, so a bad name costs one attempt and one warning.
    s_byName.emplace(name, f);
    return f ? f : GetDefault();
}

FontMetrics Font::GetMetrics(int pixelSize) {
    m_impl->Activate(pixelSize);
    const FT_Size_Metrics& m = m_impl->face->size->metrics;
    // FreeType gives these in 1/64 pixel: 1216 becomes 19.0.
    return {float(m.ascender) / 64.0f, float(m.descender) / 64.0f, float(m.height) / 64.0f};
}

void Font::ShapeLine(std::u32string_view line, int pixelSize, std::vector<ShapedChar>& out) {
    out.assign(line.size(), ShapedChar{});
    if (line.empty()) return;
    Impl::Size& s = m_impl->Activate(pixelSize);
    hb_buffer_t* buf = m_impl->buffer;
    hb_buffer_clear_contents(buf);
    // Keeps marks from being merged into their base's cluster, so glyphs can be assigned to single
    // characters. Clusters are indices into line, since the text is added as UTF-32.
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(line.data()), int(line.size()), 0, int(line.size()));
    // Derives direction, script and language from the text, so it has to follow the adding and
    // precede the shaping.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(s.hb, buf, m_impl->features.data(), unsigned(m_impl->features.size()));
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // Glyphs come in visual order; each is put on the character it came from. A second glyph
    // of one character only adds its advance.
    float pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        const size_t c = std::min<size_t>(info[i].cluster, line.size() - 1);
        const float adv = float(pos[i].x_advance) / 64.0f;
        ShapedChar& sc = out[c];
        if (!sc.bHasGlyph) {
            sc.bHasGlyph = true;
            // The pen runs from left to right over the visual order, so in a right-to-left line
            // the first character has the largest penX.
            sc.penX = pen;
            sc.glyphIndex = info[i].codepoint;
            sc.offsetX = float(pos[i].x_offset) / 64.0f;
            sc.offsetY = float(pos[i].y_offset) / 64.0f;
        }
        // Two glyphs of one character with advances 10 and 2 give it 12, and the next character
        // starts 12 further on.
        sc.advance += adv;
        pen += adv;
    }
    // Characters without a glyph of their own sit at the end of the one before them.
    for (size_t c = 0; c < out.size(); ++c)
        if (!out[c].bHasGlyph) out[c].penX = c == 0 ? 0 : out[c - 1].penX + out[c - 1].advance;
}

// Misses are cached like hits: a space, a glyph that fails to load or one that finds no room is
// stored with bEmpty true and not tried again.
const AtlasGlyph& Font::GetGlyph(uint32_t glyphIndex, int pixelSize) {
    Impl& im = *m_impl;
    const uint64_t key = GlyphKey(glyphIndex, pixelSize);
    if (auto it = im.glyphs.find(key); it != im.glyphs.end()) return it->second;
    AtlasGlyph g;
    im.Activate(pixelSize);
    if (FT_Load_Glyph(im.face, glyphIndex, kLoadFlags | FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = im.face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        const int w = int(bm.width), h = int(bm.rows);
        if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            int x = 0, y = 0;
            if (im.Place(w, h, x, y)) {
                std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 255);
                // FreeType's rows run top down; the atlas's rows count from the bottom.
                for (int row = 0; row < h; ++row) {
                    // pitch is the byte distance between rows and can differ from w.
                    const uint8_t* src = bm.buffer + std::ptrdiff_t(row) * bm.pitch;
                    // With h 3, source row 0 goes to row 2. Only alpha is written; the colour
                    // stays at the 255 it was filled with.
                    uint8_t* dst = rgba.data() + size_t(h - 1 - row) * size_t(w) * 4;
                    for (int col = 0; col < w; ++col) dst[size_t(col) * 4 + 3] = src[col];
                }
                im.atlas->SetPixels32(x, y, w, h, rgba.data());
                im.atlas->Apply();
                // Read after Place, which may have made the atlas taller.
                const float aw = float(im.atlas->GetWidth()), ah = float(im.atlas->GetHeight());
                // bitmap_top is measured from the baseline up to the top row: top 12 with 15 rows
                // puts the box's bottom at -3.
                g.box = {float(slot->bitmap_left), float(slot->bitmap_top - h), float(w), float(h)};
                g.uv = {float(x) / aw, float(y) / ah, float(w) / aw, float(h) / ah};
                g.bEmpty = false;
            } else if (!im.bFullReported) {
                im.bFullReported = true;
                Log::Error("UI font " + GetName() + ": glyph atlas full (" + std::to_string(kAtlasWidth) + " x " +
                           std::to_string(kAtlasMaxHeight) + "); new glyphs are not drawn");
            }
        }
    }
    // Inserted only now, so the halving in Place does not touch a uv already computed for the new
    // height.
    return im.glyphs.emplace(key, g).first->second;
}

// Covers the inner 2 x 2 pixels of the white block, so filtering at its edges still reads white.
// Computed on each call because the atlas height changes.
Rect Font::GetWhiteUv() {
    const float aw = float(m_impl->atlas->GetWidth()), ah = float(m_impl->atlas->GetHeight());
    return {1.0f / aw, 1.0f / ah, 2.0f / aw, 2.0f / ah};
}

const std::shared_ptr<Texture2D>& Font::GetAtlas() const { return m_impl->atlas; }
uint64_t Font::GetAtlasGeneration() const { return m_impl->generation; }

float Font::GetAdvance(uint32_t glyphIndex, int pixelSize) {
    m_impl->Activate(pixelSize);
    // Loads without rendering, so measuring takes no atlas space. A glyph that fails to load
    // counts as 0 wide.
    if (FT_Load_Glyph(m_impl->face, glyphIndex, kLoadFlags) != 0) return 0;
    return float(m_impl->face->glyph->advance.x) / 64.0f;
}

uint32_t Font::GetGlyphIndex(char32_t codePoint) const { return FT_Get_Char_Index(m_impl->face, FT_ULong(codePoint)); }

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    // Each code point takes at least one byte, so this is enough for the whole result.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = uint8_t(s[i]);
        // The leading bits give the length: 110 is 2 bytes, 1110 is 3, 11110 is 4. A stray
        // continuation byte gets 0 and is malformed.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        bool bOk = len > 0 && i + size_t(len) <= s.size();
        for (int k = 1; bOk && k < len; ++k) {
            const auto c = uint8_t(s[i + size_t(k)]);
            if ((c >> 6) != 2) bOk = false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 minimum for two bytes, and is refused.
        if (bOk && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) bOk = false;
        if (!bOk) {
            out.push_back(U'\uFFFD');
            // Moves on by one byte only, so valid text after the damage survives: E2 82 41 gives
            // two U+FFFD and then 'A'.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

}  // namespace engine
