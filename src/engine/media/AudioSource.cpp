/*
 * Holds the play state and position of one sound; the mixer reads and advances them while the
 * state is playing. The source joins the mixer's list in Awake and leaves it in OnDestroy. The
 * position is a whole clip frame plus a fraction, and m_bWrapped records that a loop has passed
 * its end since the last reset or seek. The spectrum calls use both to find the samples just
 * before the play position.
 */
#include "engine/media/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/media/AudioMixer.h"

namespace engine::media {

AudioSource::AudioSource() = default;
AudioSource::~AudioSource() = default;

void AudioSource::Awake() { AudioMixer::Inst().Add(this); }

void AudioSource::Start() {
    if (playOnAwake && m_clip) Play();
}

void AudioSource::OnDestroy() {
    // Peek makes no mixer, so destroying a source cannot create one during shutdown.
    if (AudioMixer* mixer = AudioMixer::Peek()) mixer->Remove(this);
}

// Copies the settings and shares the clip, but not the state or position, so a copy does not take
// over playback in progress.
void AudioSource::CopyFrom(const Component& source) {
    auto& s = static_cast<const AudioSource&>(source);
    m_clip = s.m_clip;
    loop = s.loop;
    mute = s.mute;
    playOnAwake = s.playOnAwake;
    volume = s.volume;
}

// Setting a clip stops playback, even if it is the same clip, because the old position means
// nothing in a new one.
void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
    m_clip = std::move(clip);
    m_state = State::eStopped;
    m_frame = m_frac = 0;
    m_bWrapped = false;
}

void AudioSource::Play() {
    if (!m_clip) {
        Log::Warning("AudioSource.Play (" + GetSceneObject().GetPath() + "): no clip to play");
        return;
    }
    // The position is not reset, so playing a paused source resumes it, and playing one already
    // playing changes nothing.
    m_state = State::ePlaying;
}

void AudioSource::Pause() {
    if (m_state == State::ePlaying) m_state = State::ePaused;
}

void AudioSource::UnPause() {
    // Only a paused source resumes; a stopped one needs Play.
    if (m_state == State::ePaused) m_state = State::ePlaying;
}

void AudioSource::Stop() {
    m_state = State::eStopped;
    m_frame = m_frac = 0;
    m_bWrapped = false;
}

double AudioSource::GetTime() const {
    if (!m_clip) return 0;
    return (static_cast<double>(m_frame) + static_cast<double>(m_frac) / static_cast<double>(m_fracUnit)) /
           m_clip->GetFrequency();
}

void AudioSource::SetTime(double seconds) {
    if (!m_clip) return;
    SetTimeSamples(static_cast<int64_t>(std::floor(seconds * m_clip->GetFrequency())));
}

void AudioSource::SetTimeSamples(int64_t frames) {
    if (!m_clip) return;
    const int64_t length = m_clip->GetSamples();
    // In a clip of 1000 frames a loop turns -1 into 999, the second step being needed because the
    // remainder of a negative number is not positive. Without loop, 1200 is held at 999.
    if (loop) {
        frames %= length;
        if (frames < 0) frames += length;
    } else {
        frames = std::clamp<int64_t>(frames, 0, length - 1);
    }
    m_frame = frames;
    m_frac = 0;
    m_bWrapped = false;
}

float AudioSource::SampleAt(int64_t frame, int channel) const {
    const int64_t length = m_clip->GetSamples();
    if (frame < 0) {
        // Frames before the start are silence on the first pass, but after a wrap they are the end
        // of the previous round: -5 in a clip of 1000 frames reads 995.
        if (!(loop && m_bWrapped)) return 0;
        frame = ((frame % length) + length) % length;
    } else if (frame >= length) {
        if (!loop) return 0;
        frame %= length;
    }
    return m_clip->Sample(frame, channel);
}

void AudioSource::GetSpectrumBlock(float* out, int blockSize, int channel) const {
    if (!m_clip || m_state != State::ePlaying || mute) {
        std::fill(out, out + blockSize, 0.0f);
        return;
    }
    // The block ends just before the play position: at frame 3000, a block of 2048 covers 952 to
    // 2999. These are clip frames at the clip's own rate, with the volume applied.
    const int64_t end = m_frame;
    for (int i = 0; i < blockSize; ++i) out[i] = SampleAt(end - blockSize + i, channel) * volume;
}

bool AudioSource::GetSpectrumData(float* out, int size, int channel, FFTWindow window) {
    const int outputChannels = AudioMixer::Inst().GetSink().Channels();
    if (!out || !SpectrumAnalyzer::IsValidBandCount(size)) {
        Log::Error("AudioSource.GetSpectrumData: the length of the array must be a power of two from 64 to 8192, not " +
                   std::to_string(size));
        return false;
    }
    // The limit is the output's channel count, not the clip's, so a mono clip can be asked for
    // channel 1 of a stereo output and gives its only channel.
    if (channel < 0 || channel >= outputChannels) {
        Log::Error("AudioSource.GetSpectrumData: no channel " + std::to_string(channel) + " (the output has " +
                   std::to_string(outputChannels) + ")");
        return false;
    }
    if (static_cast<int>(window) < 0 || static_cast<int>(window) >= kFFTWindowCount) {
        Log::Error("AudioSource.GetSpectrumData: no window function " + std::to_string(static_cast<int>(window)));
        return false;
    }
    // Silence is a valid answer, not an error: the bands are zeroed and the call succeeds, but
    // only after the arguments have passed their checks.
    if (!m_clip || m_state != State::ePlaying || mute) {
        std::fill(out, out + size, 0.0f);
        return true;
    }
    if (!m_analyzer) m_analyzer = std::make_unique<SpectrumAnalyzer>();
    // The analyzer is given twice as many samples as the bands it fills: 1024 bands take 2048. The
    // block and the analyzer are kept for later calls.
    m_block.resize(static_cast<size_t>(2 * size));
    GetSpectrumBlock(m_block.data(), 2 * size, channel);
    m_analyzer->Analyze(m_block.data(), size, window, out);
    return true;
}

}  // namespace engine::media
