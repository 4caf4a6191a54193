#pragma once
#include <memory>
#include <string>

#include "PngImage.h"
#include "TextureCache.h"
#include "DrawList.h"
#include "TriangleTiles.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Window;

namespace engine {
class Engine;
}

namespace render {

// Draws the engine's UI with SDL's renderer: into a window, or off-screen into a picture in
// memory (SDL's software renderer on a surface), with the same code either way. It reads the
// scene and its geometry and never changes them.
class Renderer {
public:
    // The window's renderer (SDL picks the driver: accelerated where it can).
    static std::unique_ptr<Renderer> ForWindow(SDL_Window* window, std::string& error);
    // A picture of width x height pixels in memory; needs no display.
    static std::unique_ptr<Renderer> Offscreen(int width, int height, std::string& error);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Clears the picture and draws the engine's UI over all of it.
    void Draw(engine::Engine& engine);
    // Shows the drawn picture in the window (nothing off-screen).
    void Present();
    // The drawn picture, rows from the top; false with the reason in error.
    bool ReadPixels(RgbaImage& out, std::string& error);
    // Sets the size of an off-screen picture (a window's follows the window).
    bool Resize(int width, int height, std::string& error);

    int Width() const;
    int Height() const;
    const char* DriverName() const;
    // Draw calls of the latest Draw (one per batch).
    int DrawCalls() const { return m_drawCalls; }
    const DrawList& LastList() const { return m_list; }

private:
    Renderer(SDL_Renderer* renderer, SDL_Surface* surface);

    SDL_Renderer* m_renderer;
    SDL_Surface* m_surface;  // the off-screen picture, or null for a window
    std::unique_ptr<TextureCache> m_textures;
    DrawList m_list;
    TriangleTiles m_tiles;  // large textured triangles, cut for the rasterizer
    int m_drawCalls = 0;
};

}  // namespace render
