/*
 * Turns each frame's game time into a whole number of output frames and mixes that many from the
 * playing sources and the feeds into one buffer for the sink. Each source carries its own read
 * position, which the mixer advances in exact integer steps and writes back after the mix. Sources
 * and feeds add to the buffer, so it starts as silence and goes to the sink only after the last of
 * them.
 */
#include "engine/media/AudioMixer.h"

#include <algorithm>
#include <cmath>

#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "engine/media/AudioSource.h"

namespace engine::media {

void NullAudioSink::Write(const float* interleaved, int64_t frames) {
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(m_channels);
    for (size_t i = 0; i < n; ++i) m_peak = std::max(m_peak, std::fabs(interleaved[i]));
    if (bCapture) captured.insert(captured.end(), interleaved, interleaved + n);
    m_frames += frames;
}

namespace {
Ref<AudioMixer>& Instance() {
    static Ref<AudioMixer> inst;
    return inst;
}
}  // namespace

AudioMixer::AudioMixer() : m_sink(std::make_unique<NullAudioSink>()) {}
AudioMixer::~AudioMixer() = default;

AudioMixer& AudioMixer::Inst() {
    if (AudioMixer* m = Peek()) return *m;
    auto object = SceneObject::Create("AudioMixer");
    object->DontDestroyOnLoad();
    Instance() = object->AddComponent<AudioMixer>();
    return *Instance().Get();
}

AudioMixer* AudioMixer::Peek() { return Instance().Get(); }

void AudioMixer::SetSink(std::unique_ptr<AudioSink> sink) {
    // A null sink is ignored, so m_sink can be used everywhere without a check.
    if (sink) m_sink = std::move(sink);
}

void AudioMixer::Add(AudioSource* source) {
    // Removing first keeps a source in the list once; listed twice, it would be mixed twice and
    // advance at double speed.
    Remove(source);
    m_sources.emplace_back(source);
}

void AudioMixer::Remove(AudioSource* source) {
    // Empty references are swept out along with the source asked for.
    std::erase_if(m_sources, [source](const Ref<AudioSource>& s) { return !s || s.Get() == source; });
}

void AudioMixer::AddFeed(AudioFeed* feed) {
    RemoveFeed(feed);
    if (feed) m_feeds.push_back(feed);
}

void AudioMixer::RemoveFeed(AudioFeed* feed) { std::erase(m_feeds, feed); }

void AudioMixer::LateUpdate() {
    // At 44100 Hz and 16.7 ms a frame, 736.47 frames are owed: 736 are mixed and 0.47 is carried.
    // The next call owes 736.94 and mixes 736, the third owes 737.41 and mixes 737.
    const double owed = Time::GetDeltaTime() * m_sink->SampleRate() + m_carry;
    const int64_t frames = static_cast<int64_t>(std::floor(owed));
    m_carry = owed - static_cast<double>(frames);
    if (frames > 0) Mix(frames);
}

void AudioMixer::Mix(int64_t frames) {
    const int channels = m_sink->Channels();
    m_buffer.assign(static_cast<size_t>(frames) * static_cast<size_t>(channels), 0.0f);
    for (const auto& ref : m_sources) {
        AudioSource* s = ref.Get();
        if (!s || !s->IsPlaying() || !s->m_clip || !s->IsActiveAndEnabled()) continue;
        const AudioClip& clip = *s->m_clip;
        const int64_t length = clip.GetSamples();
        const int64_t unit = m_sink->SampleRate(), step = clip.GetFrequency();
        // m_frac counts parts of a clip frame in units of 1/m_fracUnit. Rescaling keeps the
        // position when the rate changes: 22050 of 44100 becomes 24000 of 48000, still half a
        // frame.
        if (s->m_fracUnit != unit) {  // the first mix, or a new sink
            s->m_frac = s->m_frac * unit / s->m_fracUnit;
            s->m_fracUnit = unit;
        }
        const float gain = s->mute ? 0.0f : s->volume;
        int64_t a = s->m_frame, frac = s->m_frac;
        bool bEnded = false;
        for (int64_t i = 0; i < frames; ++i) {
            if (a >= length) {
                if (!s->loop) {
                    bEnded = true;
                    break;
                }
                a %= length;
                s->m_bWrapped = true;
            }
            // A silent source skips the sampling but still advances below, so it is at the right
            // place when its sound returns.
            if (gain != 0.0f) {
                int64_t b = a + 1;
                // The last frame has no successor: a loop blends towards its first frame,
                // otherwise the last one blends with itself.
                if (b >= length) b = s->loop ? 0 : a;
                const float f = static_cast<float>(frac) / static_cast<float>(unit);
                float* out = &m_buffer[static_cast<size_t>(i) * static_cast<size_t>(channels)];
                for (int c = 0; c < channels; ++c) {
                    const float x = clip.Sample(a, c), y = clip.Sample(b, c);
                    out[c] += gain * (x + (y - x) * f);
                }
            }
            // A 22050 Hz clip at 48000 Hz output has frac 22050, 44100, then 66150, which moves a
            // on by one and leaves 18150. Integers keep rounding errors from adding up over a long
            // clip.
            frac += step;
            a += frac / unit;
            frac %= unit;
        }
        // The last step may have landed on or past the end. Settling it here keeps the stored
        // position inside the clip and stops a finished source in this mix rather than the next.
        if (!bEnded && a >= length) {
            if (s->loop) {
                a %= length;
                s->m_bWrapped = true;
            } else {
                bEnded = true;
            }
        }
        if (bEnded) {
            s->Stop();  // reached its end without loop
        } else {
            s->m_frame = a;
            s->m_frac = frac;
        }
    }
    for (AudioFeed* feed : m_feeds) feed->MixInto(m_buffer.data(), frames, channels, m_sink->SampleRate());
    // Written even when nothing plays, so the sink gets silence and keeps pace with game time.
    m_sink->Write(m_buffer.data(), frames);
}

}  // namespace engine::media
