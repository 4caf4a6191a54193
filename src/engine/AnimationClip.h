#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/Asset.h"
#include "engine/Behaviour.h"

namespace engine {

// A call an animation makes when its playback passes a point in time: the method named
// functionName on the components of the animated object, with the parameters.
struct AnimationEvent {
    float time = 0;  // seconds into the clip
    std::string functionName;
    std::string stringParameter;
    float floatParameter = 0;
    int intParameter = 0;
};

// A component that takes animation events (the engine has no reflection: a receiver says by
// name which events it handles). Returns whether it handled the event.
struct IAnimationEventReceiver {
    virtual ~IAnimationEventReceiver() = default;
    virtual bool OnAnimationEvent(const AnimationEvent& e) = 0;
};

// An animation: its length, frame rate and events, kept in time order (events at one time in
// the order they were added). The headless engine animates no properties.
class AnimationClip : public Asset {
public:
    AnimationClip() = default;
    AnimationClip(std::string name, float length, float frameRate = 30) : m_length(length), m_frameRate(frameRate) {
        SetName(std::move(name));
    }
    const char* AssetTypeName() const override { return "AnimationClip"; }

    float GetLength() const { return m_length; }
    void SetLength(float s) { m_length = s < 0 ? 0 : s; }
    float GetFrameRate() const { return m_frameRate; }
    void SetFrameRate(float fps) { m_frameRate = fps; }
    bool IsLooping() const { return m_bLoop; }
    void SetLooping(bool b) { m_bLoop = b; }

    void AddEvent(AnimationEvent e);
    const std::vector<AnimationEvent>& GetEvents() const { return m_events; }

private:
    float m_length = 1, m_frameRate = 30;
    bool m_bLoop = false;
    std::vector<AnimationEvent> m_events;
};

// Plays one clip on its object on the game clock and raises the clip's events as playback
// passes them: each event goes to every IAnimationEventReceiver on the object; an event that
// no component takes is logged as a warning.
class Animation : public Behaviour {
    KESTREL_COMPONENT(Animation, Behaviour)
public:
    std::shared_ptr<AnimationClip> clip;

    void Play();
    void Stop() { m_bPlaying = false; }
    bool IsPlaying() const { return m_bPlaying; }
    float GetTime() const { return m_time; }
    // Moves playback on by dt seconds, raising the events passed (Update does this with the
    // frame's game time).
    void Advance(float dt);

    void Update() override;

private:
    void Raise(float from, float to, bool bIncludeFrom);
    bool m_bPlaying = false;
    bool m_bAtStart = false;
    float m_time = 0;
};

}  // namespace engine
