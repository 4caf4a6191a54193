/*
 * Rotates the visible object among a list of candidates. Start resolves the paths, hides the
 * candidates and makes the first pick; Update makes another pick once the game time has passed
 * playNextTime, which _playNext sets anew after each switch.
 */
#include "scene/RandomPlay.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Time.h"

namespace kestrel {

void RandomPlay::Start() {
    // Candidates that were set directly take precedence over the prefab's paths.
    if (playObjs.empty())
        for (auto& path : m_paths) playObjs.emplace_back(GetSceneObject().Find(path));
    for (auto& o : playObjs)
        if (o) o->SetActive(false);
    _playNext();
}

void RandomPlay::Update() {
    if (engine::Time::GetTime() > playNextTime) _playNext();
}

void RandomPlay::_playNext() {
    const int n = int(playObjs.size());
    if (n == 0) {
        engine::Log::Warning("RandomPlay----------没有要播放的动画");
        engine::Destroy(this);
        return;
    }
    const int r = engine::Random::Range(0, n + 100);
    // With n = 3, lastPlayIdx = 0 and r = 5 the sum is 2 + 0 + 1, so next is 0, the same as
    // before, and the line below moves it on to 1.
    int next = ((r % n) + lastPlayIdx + 1) % n;
    if (next < 0) next = 0;
    if (next == lastPlayIdx) next = (lastPlayIdx + 1) % n;
    // Hiding comes before showing: with a single candidate both indices are 0, and the reverse
    // order would leave it hidden.
    if (lastPlayIdx >= 0 && lastPlayIdx < n && playObjs[size_t(lastPlayIdx)]) playObjs[size_t(lastPlayIdx)]->SetActive(false);
    engine::Log::Info("RandomPlay play: " + std::to_string(next));
    if (playObjs[size_t(next)]) playObjs[size_t(next)]->SetActive(true);
    lastPlayIdx = next;
    playNextTime = engine::Time::GetTime() + playInterval;
}

void RandomPlay::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const RandomPlay*>(&source)) {
        playInterval = s->playInterval;
        m_paths = s->m_paths;
    }
}

void RandomPlay::ReadProperties(engine::PropertyReader& in) {
    in.Read("playObjs", m_paths);
    in.Read("playInterval", playInterval);
}

void RandomPlay::WriteProperties(engine::PropertyWriter& out) const {
    if (!m_paths.empty()) out.Write("playObjs", m_paths);
    out.Write("playInterval", playInterval);
}

}  // namespace kestrel
