#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/Asset.h"
#include "engine/media/MediaSource.h"

namespace engine::media {

// A sound decoded whole into memory: 32-bit float samples, interleaved, at the clip's own
// sample rate and channel count. Any container and codec FFmpeg reads (Ogg Vorbis, MP3, WAV,
// FLAC, AAC...). Immutable once loaded, so any thread may read it.
class AudioClip : public Asset {
public:
    const char* AssetTypeName() const override { return "AudioClip"; }

    // Decodes a file or bytes in memory. Null, with the reason in error, when the bytes are
    // not a sound FFmpeg can decode (no audio stream, a broken file, nothing decoded).
    static std::shared_ptr<AudioClip> Load(const MediaSource& source, std::string* error = nullptr);
    static std::shared_ptr<AudioClip> LoadFile(const std::string& path, std::string* error = nullptr) {
        return Load(MediaSource::FromFile(path), error);
    }
    // A clip from samples made in memory (interleaved, frames * channels values).
    static std::shared_ptr<AudioClip> Create(std::string name, int channels, int frequency, std::vector<float> samples);

    int GetChannels() const { return m_channels; }
    int GetFrequency() const { return m_frequency; }
    // Frames: one sample per channel.
    int64_t GetSamples() const { return static_cast<int64_t>(m_data.size()) / m_channels; }
    double GetLength() const { return static_cast<double>(GetSamples()) / m_frequency; }
    const std::vector<float>& GetInterleaved() const { return m_data; }
    // One sample of a frame; channels past the clip's own repeat its last (a mono clip plays on
    // both sides).
    float Sample(int64_t frame, int channel) const {
        return m_data[static_cast<size_t>(frame) * m_channels + (channel < m_channels ? channel : m_channels - 1)];
    }
    // Copies frames from offsetFrames into out (interleaved), as far as the clip reaches.
    // Returns the frames copied.
    int64_t GetData(float* out, int64_t frames, int64_t offsetFrames) const;

private:
    AudioClip(std::string name, int channels, int frequency, std::vector<float> samples);
    int m_channels;
    int m_frequency;
    std::vector<float> m_data;
};

}  // namespace engine::media
