#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/SkeletonData.h"

namespace engine {

// One animation on a track: what plays, for how many passes, and how far it has got.
struct TrackEntry {
    std::string animationName;  // empty: the empty animation (the track fades to the setup pose)
    float duration = 0;         // seconds of one pass (the empty animation: its mix time)
    int playTimes = 0;          // passes; 0: for ever
    float delay = 0;            // queued entries: seconds after the previous entry started
    float mixDuration = 0;      // seconds of blending in from mixingFrom
    std::string mixingFrom;     // the animation this one replaced, while it blends in
    float trackTime = 0;        // seconds played (negative: still waiting for its delay)
    int completedPasses = 0;

    bool IsEmptyAnimation() const { return animationName.empty(); }
    bool IsComplete() const { return playTimes > 0 && completedPasses >= playTimes; }
    // How far the blend from mixingFrom has got, 0 .. 1 (1 without a blend).
    float MixAlpha() const;
};

// Numbered tracks of animations on the game clock. Each track plays one entry and holds a
// queue of entries that follow it; a pass of an entry raises "complete", and an entry that
// leaves its track (replaced, followed by the next in the queue, cleared, or an empty
// animation that has faded out) raises "end". Listeners run after the state has moved on and
// may change it.
class SkeletonAnimationState {
public:
    explicit SkeletonAnimationState(std::shared_ptr<const SkeletonData> data = nullptr) : m_data(std::move(data)) {}

    void SetData(std::shared_ptr<const SkeletonData> data) { m_data = std::move(data); }
    const std::shared_ptr<const SkeletonData>& GetData() const { return m_data; }

    float timeScale = 1;
    std::function<void(int track, const TrackEntry&)> onStart, onComplete, onEnd;

    // Plays an animation on a track at once, dropping the track's queue. playTimes < 0 takes
    // the animation's own count. False (with a warning, nothing changed) for an unknown name
    // or a negative track.
    bool SetAnimation(int track, const std::string& name, int playTimes);
    bool SetAnimation(int track, const std::string& name, bool bLoop) { return SetAnimation(track, name, bLoop ? 0 : 1); }
    // Queues an animation after the track's last entry: it starts delay seconds after that
    // entry started, or, with a delay of 0 or less, when that entry's first pass ends plus the
    // delay. On an idle track it starts after delay seconds.
    bool AddAnimation(int track, const std::string& name, bool bLoop, float delay);
    // Fades the track out over mixDuration seconds, then leaves it idle.
    bool SetEmptyAnimation(int track, float mixDuration);
    bool AddEmptyAnimation(int track, float mixDuration, float delay);
    void ClearTrack(int track);
    void ClearTracks();

    // The entry playing on a track; null when it is idle.
    const TrackEntry* GetCurrent(int track) const;
    size_t GetQueueLength(int track) const;
    int GetTrackCount() const { return int(m_tracks.size()); }

    // Moves every track on by dt × timeScale seconds.
    void Update(float dt);

private:
    struct Track {
        std::unique_ptr<TrackEntry> current;
        std::deque<TrackEntry> queue;
    };
    struct Event {
        enum Kind { eStart, eComplete, eEnd } kind;
        int track;
        TrackEntry entry;
    };
    bool MakeEntry(int track, const std::string& name, int playTimes, TrackEntry& out) const;
    Track& TrackAt(int track);
    void Begin(int track, TrackEntry entry, float carriedTime);
    float StartDelay(const TrackEntry& previous, float delay) const;
    void Fire(std::vector<Event>& events);

    std::shared_ptr<const SkeletonData> m_data;
    std::vector<Track> m_tracks;
    std::vector<Event> m_pending;  // raised by calls outside Update, fired at once
};

}  // namespace engine
