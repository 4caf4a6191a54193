/*
 * Keeps one SDL texture for each engine texture, looked up by the engine object's address. Get
 * decides whether an upload is due and remembers its outcome; Upload chooses the pixel source and
 * creates or refills the SDL texture. Entries hold only a weak reference, so the cache never keeps
 * an engine texture alive, and Sweep removes those that have expired. The SDL renderer must
 * outlive the cache.
 */
#include "TextureCache.h"

#include <SDL.h>

#include <cstring>

#include "PngImage.h"
#include "engine/Log.h"
#include "engine/Texture2D.h"

namespace render {

TextureCache::~TextureCache() {
    for (auto& [key, entry] : m_entries)
        if (entry.texture) SDL_DestroyTexture(entry.texture);
}

// Raw pixels win over the encoded file, but only when their count matches the texture's size;
// otherwise the file is tried.
bool TextureCache::Upload(const engine::Texture2D& source, Entry& entry) {
    const auto& pixels = source.GetPixels32();
    RgbaImage decoded;
    const uint8_t* rgba = nullptr;
    int w = source.GetWidth(), h = source.GetHeight();
    if (!pixels.empty() && pixels.size() == size_t(w) * size_t(h) * 4) {
        // The engine's pixel rows count from the bottom; SDL's and a PNG file's from the top.
        const size_t row = size_t(w) * 4;
        decoded.width = w;
        decoded.height = h;
        decoded.pixels.resize(pixels.size());
        // With three rows, source row 0 lands in row 2 and row 2 in row 0.
        for (int y = 0; y < h; ++y)
            std::memcpy(decoded.pixels.data() + size_t(h - 1 - y) * row, pixels.data() + size_t(y) * row, row);
        rgba = decoded.pixels.data();
    } else if (!source.GetEncodedBytes().empty()) {
        std::string error;
        if (!DecodePng(source.GetEncodedBytes(), decoded, error)) {
            engine::Log::Warning("render: texture " + source.GetName() + " is drawn as plain colour: " + error);
            return false;
        }
        rgba = decoded.pixels.data();
        // The decoded file's own size counts from here on, whatever the engine texture reports.
        w = decoded.width;
        h = decoded.height;
    } else {
        engine::Log::Warning("render: texture " + source.GetName() + " has no pixels and no image file; drawn as plain colour");
        return false;
    }
    // A texture of unchanged size is refilled in place, which spares a new one for each video
    // frame; a static SDL texture cannot change size.
    if (entry.texture) {
        int tw = 0, th = 0;
        SDL_QueryTexture(entry.texture, nullptr, nullptr, &tw, &th);
        if (tw != w || th != h) {
            SDL_DestroyTexture(entry.texture);
            entry.texture = nullptr;
        }
    }
    if (!entry.texture) {
        entry.texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
        if (!entry.texture) {
            engine::Log::Warning("render: cannot make a texture of " + std::to_string(w) + " x " + std::to_string(h) +
                                 " for " + source.GetName() + ": " + SDL_GetError());
            return false;
        }
        SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(entry.texture, SDL_ScaleModeNearest);
    }
    SDL_UpdateTexture(entry.texture, nullptr, rgba, w * 4);
    return true;
}

SDL_Texture* TextureCache::Get(const std::shared_ptr<engine::Texture2D>& texture) {
    if (!texture) return nullptr;
    auto [it, bNew] = m_entries.try_emplace(texture.get());
    Entry& entry = it->second;
    if (!bNew && entry.source.expired()) {
        // The address was reused by a new texture after the old one went.
        if (entry.texture) SDL_DestroyTexture(entry.texture);
        entry = Entry{};
        bNew = true;
    }
    // Run-time textures are uploaded again after each Apply (and when pixels first appear).
    if (bNew || (texture->GetApplyCount() != entry.applyCount && !texture->GetPixels32().empty())) {
        // The apply count is stored even if the upload fails, so a bad texture is not decoded, and
        // warned about, again on each frame. A later Apply with pixels gives it another try.
        entry.source = texture;
        entry.applyCount = texture->GetApplyCount();
        entry.bFailed = !Upload(*texture, entry);
    }
    return entry.bFailed ? nullptr : entry.texture;
}

void TextureCache::Sweep() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.source.expired()) {
            // Entry has no destructor that frees the SDL texture, so erasing alone would leak it.
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace render
