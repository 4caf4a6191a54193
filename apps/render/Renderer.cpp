/*
 * Draws one frame of the engine's UI through an SDL renderer that targets either a window or a
 * surface in memory. Draw rebuilds the draw list from the scene, asks the texture cache for each
 * batch's SDL texture, has oversized textured triangles cut into tiles and submits the geometry.
 * Present then shows a window's frame, while ReadPixels copies the picture out. A non-null surface
 * is what marks the off-screen case. Cached textures belong to the SDL renderer, so they go before
 * it wherever it is replaced or destroyed.
 */
#include "Renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/Engine.h"
#include "engine/EventSystem.h"
#include "engine/Gui.h"
#include "engine/InputField.h"
#include "engine/SceneObject.h"

namespace render {

// Draw casts the vertex arrays to SDL_Vertex, so a changed field order or size must stop the build
// here rather than garble the picture.
static_assert(sizeof(DrawVertex) == sizeof(SDL_Vertex) && offsetof(DrawVertex, r) == offsetof(SDL_Vertex, color) &&
                  offsetof(DrawVertex, u) == offsetof(SDL_Vertex, tex_coord),
              "DrawVertex must have SDL_Vertex's layout");

// Takes ownership of both pointers; surface is null for a window.
Renderer::Renderer(SDL_Renderer* renderer, SDL_Surface* surface)
    : m_renderer(renderer), m_surface(surface), m_textures(std::make_unique<TextureCache>(renderer)) {
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
}

// The surface goes last because the software renderer draws into its memory. The window is not
// destroyed here: it stays with the caller.
Renderer::~Renderer() {
    m_textures.reset();  // its textures belong to the renderer
    SDL_DestroyRenderer(m_renderer);
    if (m_surface) SDL_FreeSurface(m_surface);
}

std::unique_ptr<Renderer> Renderer::ForWindow(SDL_Window* window, std::string& error) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, 0);
    if (!r) {
        error = std::string("cannot make a renderer for the window: ") + SDL_GetError();
        return nullptr;
    }
    return std::unique_ptr<Renderer>(new Renderer(r, nullptr));
}

std::unique_ptr<Renderer> Renderer::Offscreen(int width, int height, std::string& error) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        error = "cannot make an off-screen picture of " + std::to_string(width) + " x " + std::to_string(height) + ": " + SDL_GetError();
        return nullptr;
    }
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    if (!r) {
        error = std::string("cannot make the off-screen renderer: ") + SDL_GetError();
        // No Renderer owns the surface yet, so it is freed by hand.
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return std::unique_ptr<Renderer>(new Renderer(r, surface));
}

// Does nothing and reports success for a window or an unchanged size. Otherwise the new surface
// and renderer are both made before the old ones are touched, so a failure leaves the present
// picture usable.
bool Renderer::Resize(int width, int height, std::string& error) {
    if (!m_surface || (width == m_surface->w && height == m_surface->h)) return true;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* r = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!r) {
        error = "cannot resize the off-screen picture to " + std::to_string(width) + " x " + std::to_string(height) + ": " + SDL_GetError();
        if (surface) SDL_FreeSurface(surface);
        return false;
    }
    // SDL textures cannot move to another renderer: the cache is dropped while the old renderer
    // still exists, and the new, empty one uploads each texture again on its next use.
    m_textures.reset();
    SDL_DestroyRenderer(m_renderer);
    SDL_FreeSurface(m_surface);
    m_renderer = r;
    m_surface = surface;
    m_textures = std::make_unique<TextureCache>(m_renderer);
    // The blend mode is state of the SDL renderer, so the new one needs it set again.
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
    return true;
}

int Renderer::Width() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    return w;
}

int Renderer::Height() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    return h;
}

const char* Renderer::DriverName() const {
    SDL_RendererInfo info;
    return SDL_GetRendererInfo(m_renderer, &info) == 0 ? info.name : "unknown";
}

namespace {
// The caret shows for half of each second of the game clock's unscaled time (steady in
// screenshots of --fast runs): while the selected input field is focused and takes typing.
constexpr double kCaretPeriod = 1.0;

const engine::Text* CaretText(engine::Engine& engine) {
    const engine::SceneObject* selected = engine.GetEventSystem().GetSelected();
    const auto* field = selected ? selected->GetComponent<engine::InputField>() : nullptr;
    if (!field || !field->IsFocused() || !field->IsInteractable() || field->readOnly) return nullptr;
    // At 12.3 seconds the remainder is 0.3 and the caret shows; at 12.7 it is 0.7 and the caret is
    // hidden.
    if (std::fmod(engine.GetClock().GetUnscaledTime(), kCaretPeriod) >= kCaretPeriod / 2) return nullptr;
    return field->GetTextComponent();
}
}  // namespace

void Renderer::Draw(engine::Engine& engine) {
    int w = 0, h = 0;
    // The size is asked for on each frame, so a resized window is followed without a call to
    // Resize.
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    const auto& app = engine.GetAppState();
    m_list.Build(engine.GetScene(), w, h, app.screenWidth, app.screenHeight, CaretText(engine), &engine.GetGui().GetDrawCalls());
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    m_drawCalls = 0;
    const auto* vertices = reinterpret_cast<const SDL_Vertex*>(m_list.Vertices().data());
    const int* indices = m_list.Indices().data();
    for (const DrawBatch& b : m_list.Batches()) {
        SDL_Texture* texture = m_textures->Get(b.texture);
        int tw = 0, th = 0;
        // Without a texture there are no texture coordinates to overflow, so such a batch is drawn
        // uncut. Cut also returns false when its triangles are all small enough, and the batch
        // then goes out straight from the list.
        if (texture && SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) == 0 &&
            m_tiles.Cut(m_list.Vertices().data() + b.firstVertex, b.vertexCount, indices + b.firstIndex, b.indexCount,
                        std::max(tw, th))) {
            const auto& cut = m_tiles.Vertices();
            // The tile buffers are refilled by the next batch that needs cutting; SDL takes its
            // own copy of the geometry during this call.
            SDL_RenderGeometry(m_renderer, texture, reinterpret_cast<const SDL_Vertex*>(cut.data()), int(cut.size()),
                               m_tiles.Indices().data(), int(m_tiles.Indices().size()));
        } else {
            SDL_RenderGeometry(m_renderer, texture, vertices + b.firstVertex, b.vertexCount, indices + b.firstIndex, b.indexCount);
        }
        ++m_drawCalls;
    }
    // The list's batches still share ownership of their textures, so the sweep after drawing
    // cannot free one that this frame used.
    m_textures->Sweep();
}

void Renderer::Present() {
    if (!m_surface) SDL_RenderPresent(m_renderer);
}

bool Renderer::ReadPixels(RgbaImage& out, std::string& error) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    out.width = w;
    out.height = h;
    out.pixels.assign(size_t(w) * size_t(h) * 4, 0);
    // The last argument is the bytes per row; rows are packed without gaps, as RgbaImage expects.
    if (SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_RGBA32, out.pixels.data(), w * 4) != 0) {
        error = std::string("cannot read the drawn picture: ") + SDL_GetError();
        return false;
    }
    // Nothing is see-through on a screen: a picture of it is opaque.
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    return true;
}

}  // namespace render
