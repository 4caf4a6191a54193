/*
 * Stores animations in a list searched by name, where adding an existing name overwrites its entry
 * in place.
 */
#include "engine/SkeletonData.h"

namespace engine {

void SkeletonData::AddAnimation(std::string name, float duration, int playTimes) {
    AnimationInfo info{std::move(name), duration > 0 ? duration : 0, playTimes > 0 ? playTimes : 0};
    for (auto& a : m_animations)
        if (a.name == info.name) {
            a = std::move(info);
            return;
        }
    m_animations.push_back(std::move(info));
}

// Null for an unknown name. The pointer is good only until the next AddAnimation, which may move
// the list.
const SkeletonData::AnimationInfo* SkeletonData::FindAnimation(const std::string& name) const {
    for (auto& a : m_animations)
        if (a.name == name) return &a;
    return nullptr;
}

}  // namespace engine
