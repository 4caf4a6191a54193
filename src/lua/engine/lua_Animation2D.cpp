/*
 * Exposes sprites, sprite renderers, curves, clips and animator controllers to scripts. A script
 * builds sprites or curves, puts them into a clip, adds the clip to a controller as a state, and
 * assigns that controller to an Animator, which plays it. The New and Linear functions return
 * shared pointers, so a script and the engine can hold the same object together.
 */
#include "engine/AnimationClip.h"
#include "engine/AnimationCurve.h"
#include "engine/Animator.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"
#include "engine/SpriteRenderer.h"
#include "lua/EngineBindings.h"
#include "lua/engine/EngineStack.h"

namespace kestrel::lua {

// Sprites, sprite renderers, curves, clips and state machines: what the scene helpers take.
KESTREL_LUA_BINDING(Animation2D) {
    using namespace engine;
    // New places the rect at the origin, so a width of 32 and a height of 16 give {0, 0, 32, 16}.
    // The rect property hands out a plain list in the order x, y, width, height, not the keyed
    // table used for engine::Rect. The properties here have getters but no setters.
    b.EngineClass<Sprite, Object>("Sprite")
        .Function("New",
                  [](std::string name, float width, float height) {
                      return std::make_shared<Sprite>(std::move(name), nullptr, Rect{0, 0, width, height});
                  })
        .Property("rect", [](Sprite& s) { const Rect& r = s.GetRect(); return std::vector<float>{r.x, r.y, r.width, r.height}; })
        .Property("pivot", &Sprite::GetPivot)
        .Property("pixelsPerUnit", &Sprite::GetPixelsPerUnit);
    // The sprite goes through accessors that pass a shared pointer, so the renderer can share
    // ownership with the script. The other members are bound directly by member pointer.
    b.EngineClass<SpriteRenderer, Behaviour>("SpriteRenderer")
        .Property("sprite", [](SpriteRenderer& r) { return r.GetSprite(); },
                  [](SpriteRenderer& r, std::shared_ptr<Sprite> s) { r.SetSprite(std::move(s)); })
        .Field("color", &SpriteRenderer::color)
        .Field("flipX", &SpriteRenderer::flipX)
        .Field("flipY", &SpriteRenderer::flipY)
        .Field("sortingOrder", &SpriteRenderer::sortingOrder);
    // The two AddKey overloads differ in argument count: two values leave the tangents to the
    // engine, four fill a whole Keyframe. Linear returns its curve by value, so it is moved into a
    // shared object that a script can hold.
    b.EngineClass<AnimationCurve>("AnimationCurve")
        .Constructor<>()
        .Function("Linear", [](float t0, float v0, float t1, float v1) { return std::make_shared<AnimationCurve>(AnimationCurve::Linear(t0, v0, t1, v1)); })
        .Method("AddKey", [](AnimationCurve& c, float t, float v) { return c.AddKey(t, v); })
        .Method("AddKey", [](AnimationCurve& c, float t, float v, float in, float out) { return c.AddKey(Keyframe{t, v, in, out}); })
        .Method("Evaluate", &AnimationCurve::Evaluate)
        .Property("length", &AnimationCurve::Length);
    b.EngineClass<AnimationClip, Object>("AnimationClip")
        .Function("New", [](std::string name, float length, float frameRate) { return std::make_shared<AnimationClip>(std::move(name), length, frameRate); })
        .Property("length", &AnimationClip::GetLength, &AnimationClip::SetLength)
        .Property("frameRate", &AnimationClip::GetFrameRate, &AnimationClip::SetFrameRate)
        .Property("isLooping", &AnimationClip::IsLooping, &AnimationClip::SetLooping)
        .Property("empty", &AnimationClip::IsEmpty)
        .Method("SetCurve", [](AnimationClip& c, std::string path, std::string type, std::string property, AnimationCurve* curve) {
            // The null test comes first and short-circuits, so a nil curve yields false without
            // being dereferenced.
            return curve && c.SetCurve({std::move(path), std::move(type), std::move(property)}, *curve);
        })
        // Sprite keys: times and sprites as two sequences of the same length.
        .Method("SetSpriteCurve", [](AnimationClip& c, std::string path, std::string type, std::vector<float> times,
                                     std::vector<std::shared_ptr<Sprite>> sprites) {
            // Unequal lengths are refused before the clip is touched; with three times and two
            // sprites the loop would read past the end of sprites.
            if (times.size() != sprites.size()) return false;
            std::vector<SpriteKeyframe> keys;
            // Pairs by position and keeps the caller's order: times 0, 0.5 with sprites A, B
            // become (0, A), (0.5, B).
            for (size_t i = 0; i < times.size(); ++i) keys.push_back({times[i], sprites[i]});
            // The property name is fixed, so scripts choose just the path and the component type.
            return c.SetSpriteCurve({std::move(path), std::move(type), "sprite"}, std::move(keys));
        })
        .Method("SampleAnimation", [](AnimationClip& c, SceneObject* o, float t) { if (o) c.SampleAnimation(*o, t); });
    // Comes before AnimatorController because TypeInfo::SetBase computes a class's depth from the
    // depth its base has at that moment.
    b.EngineClass<RuntimeAnimatorController, Object>("RuntimeAnimatorController")
        .Property("animationClips", &RuntimeAnimatorController::GetAnimationClips);
    b.EngineClass<AnimatorController, RuntimeAnimatorController>("AnimatorController")
        .Function("New", [](std::string name) { return std::make_shared<AnimatorController>(std::move(name)); })
        .Method("AddState", [](AnimatorController& c, std::string name, std::shared_ptr<AnimationClip> clip) { c.AddState(std::move(name), std::move(clip)); });
    // The setter takes the base controller type, so an AnimatorController fits too. PushObject
    // resolves the most derived bound class, so reading the property back still offers AddState.
    b.EngineClass<Animator, Behaviour>("Animator")
        .Field("speed", &Animator::speed)
        .Method("Play", &Animator::Play)
        .Property("runtimeAnimatorController", [](Animator& a) { return a.GetController(); },
                  [](Animator& a, std::shared_ptr<RuntimeAnimatorController> c) { a.SetController(std::move(c)); });
}

}  // namespace kestrel::lua
