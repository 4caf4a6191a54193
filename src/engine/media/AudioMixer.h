#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Ref.h"

namespace engine::media {

class AudioSource;

// Where mixed sound goes: interleaved float frames at the sink's rate and channel count.
// Write is called on the main thread once per frame; a sink that feeds a device hands the
// frames to the device's thread itself.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual int SampleRate() const = 0;
    virtual int Channels() const = 0;
    virtual void Write(const float* interleaved, int64_t frames) = 0;
};

// The sink of a machine without a sound device (and of tests): it takes every frame and
// keeps only counts, the loudest sample and, when asked, a copy of what it was given.
class NullAudioSink : public AudioSink {
public:
    explicit NullAudioSink(int sampleRate = 48000, int channels = 2) : m_rate(sampleRate), m_channels(channels) {}
    int SampleRate() const override { return m_rate; }
    int Channels() const override { return m_channels; }
    void Write(const float* interleaved, int64_t frames) override;

    int64_t FramesWritten() const { return m_frames; }
    float Peak() const { return m_peak; }
    bool bCapture = false;
    std::vector<float> captured;

private:
    int m_rate, m_channels;
    int64_t m_frames = 0;
    float m_peak = 0;
};

// Sound that is not a clip (a video's sound track): the mixer asks it each frame to add its
// frames, at the sink's rate and channel count, into the mix. Main thread.
class AudioFeed {
public:
    virtual ~AudioFeed() = default;
    virtual void MixInto(float* interleaved, int64_t frames, int channels, int sampleRate) = 0;
};

// Mixes every playing audio source into the sink, once per frame, for exactly the frame's game
// time (whole output frames, the remainder carried over): the sound and the game clock never
// drift apart. Lives on a root object "AudioMixer" made by the first source (kept across scene
// changes). Sources are resampled linearly from their clip's rate; mono plays on both sides.
class AudioMixer : public Behaviour {
    KESTREL_COMPONENT(AudioMixer, Behaviour)
public:
    AudioMixer();
    ~AudioMixer() override;

    // The current engine's mixer, made on first use.
    static AudioMixer& Inst();
    static AudioMixer* Peek();

    void SetSink(std::unique_ptr<AudioSink> sink);
    AudioSink& GetSink() { return *m_sink; }
    int OutputSampleRate() const { return m_sink->SampleRate(); }

    void Add(AudioSource* source);
    void Remove(AudioSource* source);
    size_t SourceCount() const { return m_sources.size(); }
    // A feed mixes until removed; its owner removes it before it goes.
    void AddFeed(AudioFeed* feed);
    void RemoveFeed(AudioFeed* feed);

    void LateUpdate() override;
    unsigned WantedFrameSteps() const override { return eLate; }

    // Mixes frames of output now and advances the playing sources by them.
    void Mix(int64_t frames);

private:
    std::unique_ptr<AudioSink> m_sink;
    std::vector<Ref<AudioSource>> m_sources;
    std::vector<AudioFeed*> m_feeds;
    std::vector<float> m_buffer;
    double m_carry = 0;  // output frames owed by earlier frames (below one)
};

}  // namespace engine::media
