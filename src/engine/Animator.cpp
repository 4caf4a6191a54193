/*
 * Resolves state names to clips and plays the current state's clip on an object. Controllers
 * answer through GetStates, and an override controller builds its answer from its base on each
 * call. The Animator keeps just the state's name and time and looks the clip up again in every
 * Advance, so a changed override shows at the next step without re-entering the state.
 */
#include "engine/Animator.h"

#include <algorithm>
#include <cmath>

#include "engine/SceneObject.h"
#include "engine/Time.h"

namespace engine {

std::vector<std::shared_ptr<AnimationClip>> RuntimeAnimatorController::GetAnimationClips() const {
    std::vector<std::shared_ptr<AnimationClip>> out;
    // A state without a clip adds a null, and a clip used by two states appears twice, so indices
    // match those of GetStates.
    for (auto& s : GetStates()) out.push_back(s.clip);
    return out;
}

std::shared_ptr<AnimationClip> RuntimeAnimatorController::GetClipOfState(const std::string& stateName) const {
    for (auto& s : GetStates())
        if (s.name == stateName) return s.clip;
    return nullptr;
}

void AnimatorController::AddState(std::string name, std::shared_ptr<AnimationClip> clip) {
    m_states.push_back({std::move(name), std::move(clip)});
}

std::shared_ptr<AnimatorController> AnimatorController::Copy() const {
    auto copy = std::make_shared<AnimatorController>(GetName());
    // Copies the state list, but the clips themselves stay shared with this controller.
    copy->m_states = m_states;
    return copy;
}

AnimatorOverrideController::AnimatorOverrideController(std::shared_ptr<RuntimeAnimatorController> base)
    : m_base(std::move(base)) {
    if (m_base) SetName(m_base->GetName());
}

void AnimatorOverrideController::SetOverride(const std::string& originalClipName, std::shared_ptr<AnimationClip> clip) {
    for (auto it = m_overrides.begin(); it != m_overrides.end(); ++it)
        if (it->first == originalClipName) {
            if (clip) it->second = std::move(clip);
            else m_overrides.erase(it);
            // Leaves at once because erase has invalidated the iterator.
            return;
        }
    if (clip) m_overrides.emplace_back(originalClipName, std::move(clip));
}

std::shared_ptr<AnimationClip> AnimatorOverrideController::GetOverride(const std::string& originalClipName) const {
    for (auto& [name, clip] : m_overrides)
        if (name == originalClipName) return clip;
    return nullptr;
}

std::vector<RuntimeAnimatorController::State> AnimatorOverrideController::GetStates() const {
    if (!m_base) return {};
    auto states = m_base->GetStates();
    // One replacement per state, matched on the base's clip name: with A to B and B to C set, a
    // state playing A gets B, not C.
    for (auto& s : states)
        if (s.clip)
            if (auto o = GetOverride(s.clip->GetName())) s.clip = std::move(o);
    return states;
}

void Animator::SetController(std::shared_ptr<RuntimeAnimatorController> controller) {
    m_controller = std::move(controller);
    m_state.clear();
    m_time = 0;
    if (m_controller) {
        auto states = m_controller->GetStates();
        // With no states the name stays empty, and Advance then does nothing.
        if (!states.empty()) m_state = states.front().name;
    }
}

bool Animator::Play(const std::string& stateName) {
    if (!m_controller) return false;
    for (auto& s : m_controller->GetStates())
        if (s.name == stateName) {
            m_state = stateName;
            m_time = 0;
            return true;
        }
    return false;
}

void Animator::Advance(float dt) {
    // An infinite or NaN dt would stay in m_time for all later frames.
    if (!m_controller || m_state.empty() || !std::isfinite(dt)) return;
    auto clip = m_controller->GetClipOfState(m_state);
    // m_time is never wrapped, so GetStateTime runs on across loops; only the local t is folded
    // into the clip.
    m_time += dt * speed;
    if (!clip) return;
    float t = m_time;
    const float length = clip->GetLength();
    if (length > 0 && clip->IsLooping()) {
        // fmod keeps the sign of its first argument: at -0.5 in a clip of length 2 it gives -0.5,
        // which the next line turns into 1.5.
        t = std::fmod(t, length);
        if (t < 0) t += length;
    } else {
        // The inner max keeps the upper bound from falling below 0, which clamp requires.
        t = std::clamp(t, 0.0f, std::max(length, 0.0f));
    }
    clip->SampleAnimation(GetSceneObject(), t);
}

void Animator::Update() { Advance(float(Time::GetDeltaTime())); }

}  // namespace engine
