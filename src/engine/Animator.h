#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Asset.h"
#include "engine/Behaviour.h"

namespace engine {

// A state machine of animations, as an Animator plays it: named states, each playing a clip;
// the first state is the one an Animator enters. (Transitions are driven from outside, by
// Animator::Play.)
class RuntimeAnimatorController : public Asset {
public:
    struct State {
        std::string name;
        std::shared_ptr<AnimationClip> clip;
    };
    // The states with the clips they play (an override controller answers with its overrides).
    virtual std::vector<State> GetStates() const = 0;
    // Every clip the states play, in state order.
    std::vector<std::shared_ptr<AnimationClip>> GetAnimationClips() const;
    // The clip a state plays; null for an unknown state.
    std::shared_ptr<AnimationClip> GetClipOfState(const std::string& stateName) const;
};

class AnimatorController : public RuntimeAnimatorController {
public:
    AnimatorController() = default;
    explicit AnimatorController(std::string name) { SetName(std::move(name)); }
    const char* AssetTypeName() const override { return "AnimatorController"; }

    void AddState(std::string name, std::shared_ptr<AnimationClip> clip);
    std::vector<State> GetStates() const override { return m_states; }
    // A copy that can be changed without touching this controller.
    std::shared_ptr<AnimatorController> Copy() const;

private:
    std::vector<State> m_states;
};

// A controller that plays the states of another one with some clips replaced, found by the
// name of the clip they replace.
class AnimatorOverrideController : public RuntimeAnimatorController {
public:
    explicit AnimatorOverrideController(std::shared_ptr<RuntimeAnimatorController> base);
    const char* AssetTypeName() const override { return "AnimatorOverrideController"; }

    const std::shared_ptr<RuntimeAnimatorController>& GetBase() const { return m_base; }
    // Replaces every use of the base's clip of that name (a null clip undoes the override).
    void SetOverride(const std::string& originalClipName, std::shared_ptr<AnimationClip> clip);
    std::shared_ptr<AnimationClip> GetOverride(const std::string& originalClipName) const;
    std::vector<State> GetStates() const override;

private:
    std::shared_ptr<RuntimeAnimatorController> m_base;
    std::vector<std::pair<std::string, std::shared_ptr<AnimationClip>>> m_overrides;
};

// Plays its controller's states on its object: on the game clock scaled by speed, the state's
// clip sampled on the object every frame (looping clips wrap, the others hold their end).
class Animator : public Behaviour {
    KESTREL_COMPONENT(Animator, Behaviour)
public:
    float speed = 1;

    const std::shared_ptr<RuntimeAnimatorController>& GetController() const { return m_controller; }
    // Enters the controller's first state.
    void SetController(std::shared_ptr<RuntimeAnimatorController> controller);
    // Enters a state from its start; false (state kept) for an unknown state.
    bool Play(const std::string& stateName);
    const std::string& GetCurrentState() const { return m_state; }
    float GetStateTime() const { return m_time; }
    // Moves on by dt seconds and samples the clip (Update does this with the frame's time).
    void Advance(float dt);

    void Update() override;

private:
    std::shared_ptr<RuntimeAnimatorController> m_controller;
    std::string m_state;
    float m_time = 0;
};

}  // namespace engine
