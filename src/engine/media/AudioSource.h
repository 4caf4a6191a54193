#pragma once
#include <memory>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/media/AudioClip.h"
#include "engine/media/Spectrum.h"

namespace engine::media {

class AudioMixer;

// Plays a clip into the engine's mixer. Its position moves on the game clock: the mixer
// advances every playing source by the frame's game time once per frame (a paused or scaled
// game clock holds or slows the sound with it). Main thread only.
//
//   stopped (position 0) --Play--> playing --Pause--> paused --UnPause/Play--> playing
//   playing --Stop--> stopped; a clip that ends without loop stops (position back to 0);
//   with loop it wraps to its start.
class AudioSource : public Behaviour {
    KESTREL_COMPONENT(AudioSource, Behaviour)
public:
    AudioSource();
    ~AudioSource() override;

    void SetClip(std::shared_ptr<AudioClip> clip);
    const std::shared_ptr<AudioClip>& GetClip() const { return m_clip; }

    bool loop = false;
    bool mute = false;
    bool playOnAwake = true;  // plays the clip at its first frame
    float volume = 1;         // 0 .. 1, applied to what the mixer and the spectrum hear

    // Starts (or resumes) from the current position. Without a clip: a warning, nothing.
    void Play();
    void Pause();
    void UnPause();
    void Stop();
    bool IsPlaying() const { return m_state == State::ePlaying; }
    bool IsPaused() const { return m_state == State::ePaused; }

    // Position in seconds and in frames of the clip; setting it seeks (clamped into the clip,
    // which a looping source wraps instead).
    double GetTime() const;
    void SetTime(double seconds);
    int64_t GetTimeSamples() const { return m_frame; }
    void SetTimeSamples(int64_t frames);

    // The spectrum of what the source plays now on one output channel (0 left, 1 right): the
    // 2 * size samples before its position at the clip's rate, times the volume, through the
    // window (see SpectrumAnalyzer). size: a power of two from 64 to 8192. A source that is not
    // playing (stopped, paused, muted, no clip) fills zeros. A bad size or channel logs an
    // error and leaves out unchanged; returns whether it was filled.
    bool GetSpectrumData(float* out, int size, int channel, FFTWindow window);
    bool GetSpectrumData(std::vector<float>& out, int channel, FFTWindow window) {
        return GetSpectrumData(out.data(), static_cast<int>(out.size()), channel, window);
    }
    // The 2 * size samples a spectrum read of that size analyses (before the window).
    void GetSpectrumBlock(float* out, int blockSize, int channel) const;

    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    void CopyFrom(const Component& source) override;
    unsigned WantedFrameSteps() const override { return eNone; }

private:
    friend class AudioMixer;
    enum class State { eStopped, ePlaying, ePaused };

    float SampleAt(int64_t frame, int channel) const;

    std::shared_ptr<AudioClip> m_clip;
    State m_state = State::eStopped;
    // The position: whole frames of the clip plus a fraction in units of 1 / m_fracUnit (the
    // output rate), so that stepping by the rate ratio stays exact however long it plays.
    int64_t m_frame = 0;
    int64_t m_frac = 0;
    int64_t m_fracUnit = 1;
    bool m_bWrapped = false;   // a looping source has passed its end at least once
    std::unique_ptr<SpectrumAnalyzer> m_analyzer;
    std::vector<float> m_block;
};

}  // namespace engine::media
