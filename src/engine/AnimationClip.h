#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationCurve.h"
#include "engine/Asset.h"
#include "engine/Behaviour.h"

namespace engine {

class SceneObject;
class Sprite;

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

// What a curve of a clip animates: the object at path below the animated object ("" for the
// object itself), the component class ("Transform" for the object's transform,
// "SpriteRenderer", "Image") and the property ("localPosition.x", "color.a", "sprite").
struct CurveBinding {
    std::string path;
    std::string type;
    std::string property;
    bool operator==(const CurveBinding&) const = default;
};

// A sprite shown from a time on (the sprite keys of a clip switch, they do not blend).
struct SpriteKeyframe {
    float time = 0;
    std::shared_ptr<Sprite> sprite;
};

// An animation: its length, frame rate, events (kept in time order, events at one time in the
// order they were added) and the curves it animates. Sampling a clip at a time sets every bound
// property of an object's tree to the curves' values at that time.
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

    // Float properties: the transform's localPosition / localEulerAngles / localScale with
    // ".x", ".y" or ".z", and "color.r" / ".g" / ".b" / ".a" of a SpriteRenderer or an Image.
    // Returns false (and keeps nothing) for a binding it cannot animate. A second curve on the
    // same binding replaces the first.
    bool SetCurve(CurveBinding binding, AnimationCurve curve);
    // Sprite keys of a SpriteRenderer or an Image (property "sprite"), sorted by time.
    bool SetSpriteCurve(CurveBinding binding, std::vector<SpriteKeyframe> keys);
    // The float curve of a binding; null when the clip has none.
    const AnimationCurve* GetCurve(const CurveBinding& binding) const;
    const std::vector<std::pair<CurveBinding, AnimationCurve>>& GetCurves() const { return m_curves; }
    const std::vector<std::pair<CurveBinding, std::vector<SpriteKeyframe>>>& GetSpriteCurves() const { return m_spriteCurves; }
    // No curves of either kind: sampling changes nothing.
    bool IsEmpty() const { return m_curves.empty() && m_spriteCurves.empty(); }

    // Sets what the curves animate on root's tree to their values at time (seconds, clamped to
    // the curves' ends). A bound object or component that does not exist is skipped. The sprite
    // shown is that of the last key at or before time (the first key before its time).
    void SampleAnimation(SceneObject& root, float time) const;

private:
    float m_length = 1, m_frameRate = 30;
    bool m_bLoop = false;
    std::vector<AnimationEvent> m_events;
    std::vector<std::pair<CurveBinding, AnimationCurve>> m_curves;
    std::vector<std::pair<CurveBinding, std::vector<SpriteKeyframe>>> m_spriteCurves;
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
