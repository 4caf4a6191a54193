#pragma once
#include <memory>

#include "engine/Texture2D.h"

namespace engine {

// A texture that something draws into at run time (a video player), RGBA, kept in memory.
// Temporary ones come from a small pool: GetTemporary hands out a released texture of the same
// size when there is one, ReleaseTemporary gives it back. A released texture keeps no pixels.
class RenderTexture : public Texture2D {
public:
    RenderTexture(int width, int height);
    const char* AssetTypeName() const override { return "RenderTexture"; }

    static std::shared_ptr<RenderTexture> GetTemporary(int width, int height);
    static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture);
    // Whether it holds pixels (false once released).
    bool IsCreated() const { return !GetPixels32().empty(); }
    // Temporary textures waiting in the pool (tests).
    static size_t PooledCount();

private:
    void Clear();
};

}  // namespace engine
