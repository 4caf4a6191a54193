/*
 * Runs animation tracks on accumulated time and reports starts, completed passes and ends. Set and
 * Add calls build an entry, then either Begin it or queue it; Update advances the current entries
 * and begins queued ones when due. State changes put events with a copy of the entry into
 * m_pending, and Fire delivers them once the change is done. Listeners therefore see the new state
 * and can call back in.
 */
#include "engine/SkeletonAnimationState.h"

#include <algorithm>
#include <cmath>

#include "engine/Log.h"

namespace engine {

float TrackEntry::MixAlpha() const {
    // The clamp covers an entry still waiting with negative trackTime, which gives 0. A
    // mixDuration of 0.2 at trackTime 0.05 gives 0.25.
    if (mixingFrom.empty() || mixDuration <= 0) return 1;
    return std::clamp(trackTime / mixDuration, 0.0f, 1.0f);
}

bool SkeletonAnimationState::MakeEntry(int track, const std::string& name, int playTimes, TrackEntry& out) const {
    if (track < 0) {
        Log::Warning("Skeleton animation: track " + std::to_string(track) + " is negative");
        return false;
    }
    const SkeletonData::AnimationInfo* info = m_data ? m_data->FindAnimation(name) : nullptr;
    if (!info) {
        Log::Warning("Skeleton animation: " + (m_data ? "'" + m_data->GetName() + "'" : std::string("a skeleton without data")) +
                     " has no animation '" + name + "'");
        return false;
    }
    out.animationName = name;
    out.duration = info->duration;
    out.playTimes = playTimes < 0 ? info->playTimes : playTimes;
    return true;
}

SkeletonAnimationState::Track& SkeletonAnimationState::TrackAt(int track) {
    // Growing adds idle tracks for the numbers in between and may move the vector, so Track
    // references taken earlier must not be used after a call with a higher number.
    if (size_t(track) >= m_tracks.size()) m_tracks.resize(size_t(track) + 1);
    return m_tracks[size_t(track)];
}

float SkeletonAnimationState::StartDelay(const TrackEntry& previous, float delay) const {
    // After a 2 s entry, a delay of 0.7 gives 0.7, -0.5 gives 1.5 and -3 gives 0.
    return delay > 0 ? delay : std::max(0.0f, previous.duration + delay);
}

void SkeletonAnimationState::Begin(int track, TrackEntry entry, float carriedTime) {
    Track& t = TrackAt(track);
    if (t.current) {
        entry.mixingFrom = t.current->animationName;
        // An empty animation keeps the mix time its caller gave. After an empty animation there is
        // no name to mix from, so the new entry shows at full strength at once.
        if (!entry.IsEmptyAnimation() && m_data && !entry.mixingFrom.empty()) entry.mixDuration = m_data->defaultMix;
        // The old entry is copied before it is overwritten below, and its end is raised before the
        // new start.
        m_pending.push_back({Event::eEnd, track, *t.current});
    }
    entry.trackTime = carriedTime;
    entry.completedPasses = 0;
    t.current = std::make_unique<TrackEntry>(std::move(entry));
    m_pending.push_back({Event::eStart, track, *t.current});
}

bool SkeletonAnimationState::SetAnimation(int track, const std::string& name, int playTimes) {
    TrackEntry e;
    if (!MakeEntry(track, name, playTimes, e)) return false;
    TrackAt(track).queue.clear();
    Begin(track, std::move(e), 0);
    Fire(m_pending);
    return true;
}

bool SkeletonAnimationState::AddAnimation(int track, const std::string& name, bool bLoop, float delay) {
    TrackEntry e;
    if (!MakeEntry(track, name, bLoop ? 0 : 1, e)) return false;
    e.delay = delay;
    Track& t = TrackAt(track);
    // On an idle track the entry becomes current now and its start event fires now, but its time
    // begins at minus the delay: 0.5 gives -0.5, and passes count from 0. A negative delay counts
    // as 0.
    if (!t.current && t.queue.empty()) Begin(track, std::move(e), -std::max(delay, 0.0f));
    else t.queue.push_back(std::move(e));
    Fire(m_pending);
    return true;
}

bool SkeletonAnimationState::SetEmptyAnimation(int track, float mixDuration) {
    if (track < 0) return false;
    TrackEntry e;
    // NaN, infinite and negative times become 0. The duration equals the mix time, so Update can
    // tell when the fade is over.
    e.duration = e.mixDuration = std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0;
    e.playTimes = 1;
    TrackAt(track).queue.clear();
    Begin(track, std::move(e), 0);
    Fire(m_pending);
    return true;
}

bool SkeletonAnimationState::AddEmptyAnimation(int track, float mixDuration, float delay) {
    if (track < 0) return false;
    TrackEntry e;
    e.duration = e.mixDuration = std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0;
    e.playTimes = 1;
    e.delay = delay;
    Track& t = TrackAt(track);
    if (!t.current && t.queue.empty()) return true;  // already idle
    t.queue.push_back(std::move(e));
    return true;
}

void SkeletonAnimationState::ClearTrack(int track) {
    if (track < 0 || size_t(track) >= m_tracks.size()) return;
    Track& t = m_tracks[size_t(track)];
    t.queue.clear();
    if (t.current) {
        m_pending.push_back({Event::eEnd, track, *t.current});
        t.current.reset();
    }
    Fire(m_pending);
}

void SkeletonAnimationState::ClearTracks() {
    // Each call fires its end event before the next track is cleared, and the size is read anew
    // each time because a listener may add tracks.
    for (int i = 0; i < int(m_tracks.size()); ++i) ClearTrack(i);
}

const TrackEntry* SkeletonAnimationState::GetCurrent(int track) const {
    if (track < 0 || size_t(track) >= m_tracks.size()) return nullptr;
    return m_tracks[size_t(track)].current.get();
}

size_t SkeletonAnimationState::GetQueueLength(int track) const {
    if (track < 0 || size_t(track) >= m_tracks.size()) return 0;
    return m_tracks[size_t(track)].queue.size();
}

void SkeletonAnimationState::Update(float dt) {
    const float step = dt * timeScale;
    // Time never runs backwards; a timeScale of 0 pauses all tracks.
    if (!std::isfinite(step) || step <= 0) return;
    for (int i = 0; i < int(m_tracks.size()); ++i) {
        Track& t = m_tracks[size_t(i)];
        if (!t.current) continue;
        TrackEntry& e = *t.current;
        e.trackTime += step;
        if (!e.IsEmptyAnimation() && !e.IsComplete() && e.trackTime >= 0) {
            // Passes finished by now; several in one step raise "complete" once.
            int passes = e.duration > 0 ? int(std::min(e.trackTime / e.duration, 1e9f)) : std::max(e.playTimes, 1);
            // With a 1 s pass, trackTime 2.5 gives 2 passes and one event. A zero-length entry
            // finishes all its passes at once, or counts a single one if endless. The 1e9 cap
            // keeps the conversion within int.
            if (e.playTimes > 0) passes = std::min(passes, e.playTimes);
            if (passes > e.completedPasses) {
                e.completedPasses = passes;
                m_pending.push_back({Event::eComplete, i, e});
            }
        }
        if (!t.queue.empty()) {
            const float startAt = StartDelay(e, t.queue.front().delay);
            if (e.trackTime >= startAt) {
                TrackEntry next = std::move(t.queue.front());
                t.queue.pop_front();
                // The overshoot carries over: an entry due at 1.0 and reached at 1.1 starts at
                // 0.1, so chains do not drift. Begin destroys the entry e refers to, so e must not
                // be used afterwards. At most one queued entry starts per track and Update.
                Begin(i, std::move(next), e.trackTime - startAt);
            }
        } else if (e.IsEmptyAnimation() && e.trackTime >= e.duration) {
            // Only a faded-out empty animation leaves by itself; a finished ordinary one stays
            // current until replaced or cleared.
            m_pending.push_back({Event::eEnd, i, e});
            t.current.reset();
        }
    }
    // Fired after the loop, since a listener that adds a track could invalidate t and e.
    Fire(m_pending);
}

void SkeletonAnimationState::Fire(std::vector<Event>& events) {
    // Listeners may call back into the state, which queues further events: take these first.
    std::vector<Event> now;
    // Events raised by a listener's own call are delivered inside that call, before the rest of
    // this batch.
    now.swap(events);
    for (auto& ev : now) {
        auto& listener = ev.kind == Event::eStart ? onStart : ev.kind == Event::eComplete ? onComplete : onEnd;
        if (listener) listener(ev.track, ev.entry);
    }
}

}  // namespace engine
