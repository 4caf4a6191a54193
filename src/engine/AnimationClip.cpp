/*
 * Keeps a clip's events and curves in order and uses them in two separate ways. Animation moves a
 * play position on by the frame's game time and hands the events it passes to components of its
 * object, while SampleAnimation writes curve values into an object tree for a given time. Playback
 * runs from Play through Update and Advance to Raise, and Raise calls receivers that may stop
 * playback or replace the clip midway. The curve setters accept only property names that the
 * sampler can resolve, so both sides have to change together.
 */
#include "engine/AnimationClip.h"

#include <algorithm>

#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"
#include "engine/Time.h"

namespace engine {

void AnimationClip::AddEvent(AnimationEvent e) {
    // Finds the first later event, so a new one at 0.5 goes behind those already at 0.5. Raise
    // walks the list front to back and relies on this order.
    auto at = std::upper_bound(m_events.begin(), m_events.end(), e.time,
                               [](float t, const AnimationEvent& x) { return t < x.time; });
    m_events.insert(at, std::move(e));
}

void Animation::Play() {
    if (!clip) return;
    m_bPlaying = true;
    // Lets the first Advance include events at time 0, which the open lower end of its interval
    // would otherwise skip.
    m_bAtStart = true;
    m_time = 0;
}

void Animation::Update() {
    if (m_bPlaying) Advance(float(Time::GetDeltaTime()));
}

void Animation::Raise(float from, float to, bool bIncludeFrom) {
    // A copy: a receiver may change the clip's events.
    const std::shared_ptr<AnimationClip> c = clip;
    const std::vector<AnimationEvent> events = c->GetEvents();
    for (const auto& e : events) {
        // The interval is open at from and closed at to, so steps that meet do not raise an event
        // twice: one at 0.1 belongs to the step from 0 to 0.1, not to the step from 0.1 to 0.2.
        if (e.time < from || (e.time == from && !bIncludeFrom) || e.time > to) continue;
        bool bTaken = false;
        // Collected before any receiver runs, since a receiver may add or remove components and
        // upset a loop over the live list. A reference that yields null drops out at the cast.
        std::vector<Ref<Component>> targets;
        for (auto& comp : GetSceneObject().Components()) targets.emplace_back(comp.get());
        for (auto& ref : targets) {
            auto* r = dynamic_cast<IAnimationEventReceiver*>(ref.Get());
            if (!r || !ref->IsActiveAndEnabled()) continue;
            // The call stands left of the ||, so later receivers still get an event that an
            // earlier one has taken.
            SafeCall([&] { bTaken = r->OnAnimationEvent(e) || bTaken; }, [&] { return DescribeStep("animation event"); });
        }
        if (!bTaken)
            Log::Warning("AnimationEvent '" + e.functionName + "' on '" + GetSceneObject().GetPath() + "' has no receiver");
        // c still owns the clip the events came from, so a new clip cannot sit at the same address
        // and pass for it.
        if (!m_bPlaying || clip != c) return;  // stopped or replaced by a receiver
    }
}

void Animation::Advance(float dt) {
    if (!m_bPlaying || !clip || dt < 0) return;
    const float length = clip->GetLength();
    const bool bFirst = std::exchange(m_bAtStart, false);
    float from = m_time, to = m_time + dt;
    // A clip of zero length has to leave here, because the looping code below would subtract 0
    // forever.
    if (to < length || length <= 0) {
        m_time = to;
        Raise(from, to, bFirst);
        return;
    }
    if (!clip->IsLooping()) {
        // The time is set before Raise so that receivers asking GetTime see the end of the clip.
        // m_bPlaying must stay true until afterwards, or Raise would quit after its first event.
        m_time = length;
        Raise(from, length, bFirst);
        m_bPlaying = false;
        return;
    }
    // Looping: the rest of this pass, whole passes skipped over, then the start of the next.
    Raise(from, length, bFirst);
    // With length 1, a step of 2.5 from 0.8 gives 3.3: the events in (0.8, 1] are raised, 2.3
    // remains, two whole passes are raised, and playback stands at 0.3.
    to -= length;
    while (m_bPlaying && to >= length) {
        Raise(0, length, true);
        to -= length;
    }
    m_time = to;
    // Each new pass includes its time 0. When the step ends exactly on the clip's length, to is 0
    // and the start events are raised now; the next Advance leaves them out.
    if (m_bPlaying) Raise(0, to, true);
}

}  // namespace engine

namespace engine {

namespace {

// The float a binding names, on root's tree; null when its object, component or property is
// missing.
float* BoundFloat(SceneObject& target, const CurveBinding& b) {
    const std::string& p = b.property;
    const auto dot = p.find('.');
    // Demands exactly one character after the first point: in "color.a" the point is at 5 and the
    // size is 7.
    if (dot == std::string::npos || dot + 2 != p.size()) return nullptr;
    const std::string_view head(p.data(), dot);
    const char axis = p[dot + 1];
    // Gives the address of the member inside the live object, so the caller's write changes the
    // object directly. An unknown axis gives null.
    auto xyz = [axis](Vector3& v) -> float* {
        switch (axis) {
            case 'x': return &v.x;
            case 'y': return &v.y;
            case 'z': return &v.z;
            default: return nullptr;
        }
    };
    auto rgba = [axis](Color& c) -> float* {
        switch (axis) {
            case 'r': return &c.r;
            case 'g': return &c.g;
            case 'b': return &c.b;
            case 'a': return &c.a;
            default: return nullptr;
        }
    };
    if (b.type == "Transform") {
        Transform& t = target.GetTransform();
        if (head == "localPosition") return xyz(t.localPosition);
        if (head == "localEulerAngles") return xyz(t.localEulerAngles);
        if (head == "localScale") return xyz(t.localScale);
        return nullptr;
    }
    if (head != "color") return nullptr;
    if (b.type == "SpriteRenderer") {
        auto* r = target.GetComponent<SpriteRenderer>();
        return r ? rgba(r->color) : nullptr;
    }
    if (b.type == "Image") {
        auto* i = target.GetComponent<Image>();
        return i ? rgba(i->color) : nullptr;
    }
    return nullptr;
}

// Applies the name rules of BoundFloat without needing an object, so a clip can be filled before
// there is anything to animate. A property added to BoundFloat must be added here too, or SetCurve
// keeps refusing it.
bool IsFloatBinding(const CurveBinding& b) {
    static const char* const kTransform[] = {"localPosition", "localEulerAngles", "localScale"};
    const std::string& p = b.property;
    const auto dot = p.find('.');
    if (dot == std::string::npos || dot + 2 != p.size()) return false;
    const std::string_view head(p.data(), dot);
    const char axis = p[dot + 1];
    if (b.type == "Transform")
        return std::find(std::begin(kTransform), std::end(kTransform), head) != std::end(kTransform) &&
               (axis == 'x' || axis == 'y' || axis == 'z');
    return (b.type == "SpriteRenderer" || b.type == "Image") && head == "color" &&
           (axis == 'r' || axis == 'g' || axis == 'b' || axis == 'a');
}

}  // namespace

bool AnimationClip::SetCurve(CurveBinding binding, AnimationCurve curve) {
    if (!IsFloatBinding(binding)) return false;
    // Replacing in place keeps one curve per binding and its position in the list, which is the
    // order SampleAnimation applies them in.
    for (auto& [b, c] : m_curves)
        if (b == binding) {
            c = std::move(curve);
            return true;
        }
    m_curves.emplace_back(std::move(binding), std::move(curve));
    return true;
}

bool AnimationClip::SetSpriteCurve(CurveBinding binding, std::vector<SpriteKeyframe> keys) {
    if (binding.property != "sprite" || (binding.type != "SpriteRenderer" && binding.type != "Image")) return false;
    // The sampler's binary search needs the keys in time order. Being stable, the sort keeps keys
    // of equal time as given, and the last of them is the one shown.
    std::stable_sort(keys.begin(), keys.end(), [](const SpriteKeyframe& a, const SpriteKeyframe& b) { return a.time < b.time; });
    for (auto& [b, k] : m_spriteCurves)
        if (b == binding) {
            k = std::move(keys);
            return true;
        }
    m_spriteCurves.emplace_back(std::move(binding), std::move(keys));
    return true;
}

const AnimationCurve* AnimationClip::GetCurve(const CurveBinding& binding) const {
    for (auto& [b, c] : m_curves)
        if (b == binding) return &c;
    return nullptr;
}

void AnimationClip::SampleAnimation(SceneObject& root, float time) const {
    for (const auto& [binding, curve] : m_curves) {
        SceneObject* target = root.Find(binding.path);
        if (!target) continue;
        if (float* f = BoundFloat(*target, binding)) *f = curve.Evaluate(time);
    }
    for (const auto& [binding, keys] : m_spriteCurves) {
        // With no keys there is no front to fall back on below.
        if (keys.empty()) continue;
        SceneObject* target = root.Find(binding.path);
        if (!target) continue;
        // Finds the first key after time; the one before it is shown. With keys at 0.2 and 0.5,
        // time 0.3 shows the first and 0.5 the second, while 0.1 has no earlier key and falls back
        // to the first.
        auto after = std::upper_bound(keys.begin(), keys.end(), time, [](float t, const SpriteKeyframe& k) { return t < k.time; });
        const auto& sprite = (after == keys.begin() ? keys.front() : *(after - 1)).sprite;
        // SetSpriteCurve admits just two component types, so whatever is not a SpriteRenderer here
        // is an Image.
        if (binding.type == "SpriteRenderer") {
            if (auto* r = target->GetComponent<SpriteRenderer>()) r->SetSprite(sprite);
        } else if (auto* i = target->GetComponent<Image>()) {
            i->SetSprite(sprite);
        }
    }
}

}  // namespace engine
