#pragma once
#include <memory>
#include <unordered_map>

struct SDL_Renderer;
struct SDL_Texture;

namespace engine {
class Texture2D;
}

namespace render {

// The SDL textures of the engine's textures, made on first use: from the pixels a script or the
// engine set (SetPixels32: a glyph atlas, a video frame), uploaded again after each Apply, or else
// decoded from the texture's PNG file. Every SDL texture holds its top row first.
// A texture that has neither, or whose file does not decode, draws as plain colour (a warning
// says so once). Textures the engine has let go are freed by Sweep.
class TextureCache {
public:
    explicit TextureCache(SDL_Renderer* renderer) : m_renderer(renderer) {}
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Null for a texture that draws as plain colour.
    SDL_Texture* Get(const std::shared_ptr<engine::Texture2D>& texture);
    // Frees the SDL textures of engine textures that no longer exist.
    void Sweep();
    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::weak_ptr<engine::Texture2D> source;
        SDL_Texture* texture = nullptr;
        int applyCount = -1;
        bool bFailed = false;
    };
    bool Upload(const engine::Texture2D& source, Entry& entry);

    SDL_Renderer* m_renderer;
    std::unordered_map<const engine::Texture2D*, Entry> m_entries;
};

}  // namespace render
