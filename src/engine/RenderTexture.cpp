/*
 * Fills textures with opaque black and recycles them through one list shared by the whole process
 * under g_poolMutex. Taking a texture removes it from that list, and it is cleared after the lock
 * is dropped.
 */
#include "engine/RenderTexture.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace engine {

namespace {
constexpr size_t kPoolSize = 4;
std::mutex g_poolMutex;
std::vector<std::shared_ptr<RenderTexture>>& Pool() {
    static std::vector<std::shared_ptr<RenderTexture>> pool;
    return pool;
}
}  // namespace

RenderTexture::RenderTexture(int width, int height) : Texture2D("RenderTexture", width, height) {}

void RenderTexture::Clear() {
    std::vector<uint8_t> black(static_cast<size_t>(GetWidth()) * static_cast<size_t>(GetHeight()) * 4, 0);
    // Alpha is the last of a pixel's four bytes: for a 2x1 texture the buffer has 8 bytes, and
    // indices 3 and 7 become 255.
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    SwapPixels32(black);
}

std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(int width, int height) {
    std::shared_ptr<RenderTexture> t;
    {
        std::lock_guard lock(g_poolMutex);
        auto& pool = Pool();
        auto it = std::find_if(pool.begin(), pool.end(),
                               [&](const auto& p) { return p->GetWidth() == width && p->GetHeight() == height; });
        if (it != pool.end()) {
            t = *it;
            pool.erase(it);
        }
    }
    if (!t) t = std::make_shared<RenderTexture>(std::max(width, 1), std::max(height, 1));
    t->Clear();  // opaque black
    return t;
}

void RenderTexture::ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture) {
    if (!texture || !texture->IsCreated()) return;
    texture->ReleasePixels();
    std::lock_guard lock(g_poolMutex);
    auto& pool = Pool();
    // A full pool simply does not keep the texture, which then lives only as long as its other
    // holders. The search keeps one texture from occupying two slots.
    if (pool.size() < kPoolSize && std::find(pool.begin(), pool.end(), texture) == pool.end()) pool.push_back(texture);
}

size_t RenderTexture::PooledCount() {
    std::lock_guard lock(g_poolMutex);
    return Pool().size();
}

}  // namespace engine
