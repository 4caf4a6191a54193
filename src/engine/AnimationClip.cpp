#include "engine/AnimationClip.h"

#include <algorithm>

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"

namespace engine {

void AnimationClip::AddEvent(AnimationEvent e) {
    auto at = std::upper_bound(m_events.begin(), m_events.end(), e.time,
                               [](float t, const AnimationEvent& x) { return t < x.time; });
    m_events.insert(at, std::move(e));
}

void Animation::Play() {
    if (!clip) return;
    m_bPlaying = true;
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
        if (e.time < from || (e.time == from && !bIncludeFrom) || e.time > to) continue;
        bool bTaken = false;
        std::vector<Ref<Component>> targets;
        for (auto& comp : GetSceneObject().Components()) targets.emplace_back(comp.get());
        for (auto& ref : targets) {
            auto* r = dynamic_cast<IAnimationEventReceiver*>(ref.Get());
            if (!r || !ref->IsActiveAndEnabled()) continue;
            SafeCall([&] { bTaken = r->OnAnimationEvent(e) || bTaken; }, [&] { return DescribeStep("animation event"); });
        }
        if (!bTaken)
            Log::Warning("AnimationEvent '" + e.functionName + "' on '" + GetSceneObject().GetPath() + "' has no receiver");
        if (!m_bPlaying || clip != c) return;  // stopped or replaced by a receiver
    }
}

void Animation::Advance(float dt) {
    if (!m_bPlaying || !clip || dt < 0) return;
    const float length = clip->GetLength();
    const bool bFirst = std::exchange(m_bAtStart, false);
    float from = m_time, to = m_time + dt;
    if (to < length || length <= 0) {
        m_time = to;
        Raise(from, to, bFirst);
        return;
    }
    if (!clip->IsLooping()) {
        m_time = length;
        Raise(from, length, bFirst);
        m_bPlaying = false;
        return;
    }
    // Looping: the rest of this pass, whole passes skipped over, then the start of the next.
    Raise(from, length, bFirst);
    to -= length;
    while (m_bPlaying && to >= length) {
        Raise(0, length, true);
        to -= length;
    }
    m_time = to;
    if (m_bPlaying) Raise(0, to, true);
}

}  // namespace engine
