/*
 * Builds sprites and sprite clips in memory so that scene tests need no asset files. MakeSprites
 * numbers the sprites it gets from MakeSprite, and its result can go straight into SpriteClip.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Log.h"
#include "engine/Sprite.h"

namespace kestrel::test {

// The sprite has no texture. Its rectangle still gives it a native size, which layout tests can
// compare.
inline std::shared_ptr<engine::Sprite> MakeSprite(const std::string& name, float w = 32, float h = 16) {
    return std::make_shared<engine::Sprite>(name, nullptr, engine::Rect{0, 0, w, h});
}

// Sprites name0 .. name(n-1).
inline std::vector<std::shared_ptr<engine::Sprite>> MakeSprites(const std::string& name, int n) {
    std::vector<std::shared_ptr<engine::Sprite>> out;
    for (int i = 0; i < n; ++i) out.push_back(MakeSprite(name + std::to_string(i)));
    return out;
}

// A clip that shows sprites[k] on the animated object's renderer (or image) from time
// k / keysPerSecond on.
inline std::shared_ptr<engine::AnimationClip> SpriteClip(const std::string& name, float length, float fps,
                                                         const std::vector<std::shared_ptr<engine::Sprite>>& sprites,
                                                         float keysPerSecond, float firstKey = 0, const char* type = "SpriteRenderer") {
    auto clip = std::make_shared<engine::AnimationClip>(name, length, fps);
    std::vector<engine::SpriteKeyframe> keys;
    // With firstKey 0.5 and keysPerSecond 10 the third sprite starts at 0.5 + 2 / 10 = 0.7 s.
    // keysPerSecond must not be 0.
    for (size_t k = 0; k < sprites.size(); ++k) keys.push_back({firstKey + float(k) / keysPerSecond, sprites[k]});
    clip->SetSpriteCurve({"", type, "sprite"}, std::move(keys));
    return clip;
}

}  // namespace kestrel::test
