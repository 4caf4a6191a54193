/*
 * Decodes a sound source to the end and keeps it as one block of interleaved floats, or wraps
 * samples made in memory. Loading passes packets to the decoder, decoded frames to a format
 * converter and the converted floats to the end of a growing vector. At the end of the input the
 * decoder is flushed first and the converter after it, since the decoder's last frames still have
 * to go through the converter. Failures return null with a text naming the source.
 */
#include "engine/media/AudioClip.h"

#include <algorithm>
#include <cstring>

#include "engine/media/FFmpegInput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace engine::media {

AudioClip::AudioClip(std::string name, int channels, int frequency, std::vector<float> samples)
    : m_channels(channels), m_frequency(frequency), m_data(std::move(samples)) {
    SetName(std::move(name));
}

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int channels, int frequency, std::vector<float> samples) {
    // The samples must fill whole frames, as positions are computed as frame times channels: 5
    // values for 2 channels are refused.
    if (channels < 1 || frequency < 1 || samples.size() % static_cast<size_t>(channels) != 0) return nullptr;
    return std::shared_ptr<AudioClip>(new AudioClip(std::move(name), channels, frequency, std::move(samples)));
}

int64_t AudioClip::GetData(float* out, int64_t frames, int64_t offsetFrames) const {
    if (offsetFrames < 0 || frames <= 0 || offsetFrames >= GetSamples()) return 0;
    // The count is cut at the end of the clip: 200 frames from offset 900 of a 1000-frame clip
    // copy 100, and the rest of out is left as it was.
    const int64_t n = std::min(frames, GetSamples() - offsetFrames);
    std::memcpy(out, m_data.data() + offsetFrames * m_channels, static_cast<size_t>(n * m_channels) * sizeof(float));
    return n;
}

namespace {

// Frees the converter on each way out of Load, early failures included.
struct Resampler {
    SwrContext* ctx = nullptr;
    ~Resampler() { swr_free(&ctx); }
};

}  // namespace

std::shared_ptr<AudioClip> AudioClip::Load(const MediaSource& source, std::string* error) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<AudioClip> {
        if (error) *error = "cannot decode audio clip " + source.name + ": " + why;
        return nullptr;
    };
    detail::FFmpegInput in;
    std::string why;
    if (!in.Open(source, AVMEDIA_TYPE_AUDIO, &why)) return fail(why);
    AVCodecContext* dec = in.Decoder();
    const int channels = dec->ch_layout.nb_channels;
    const int rate = dec->sample_rate;
    if (channels < 1 || channels > 8 || rate < 1 || rate > 384000) return fail("unsupported format");

    // Whatever the codec's sample format, the clip keeps interleaved floats at its own rate.
    Resampler rs;
    // Layout and rate are the same on both sides, so only the sample format changes; planar input,
    // with one buffer per channel, comes out interleaved.
    if (swr_alloc_set_opts2(&rs.ctx, &dec->ch_layout, AV_SAMPLE_FMT_FLT, rate, &dec->ch_layout, dec->sample_fmt, rate,
                            0, nullptr) < 0 ||
        swr_init(rs.ctx) < 0)
        return fail("cannot convert its samples");

    std::vector<float> data;
    const double duration = in.DurationSeconds();
    // The duration is only a hint to avoid regrowth, so an unknown or very long one is ignored.
    // Ten seconds of stereo at 48000 Hz reserve about 973,700 floats, the slack covering a
    // slightly short estimate.
    if (duration > 0 && duration < 3600) data.reserve(static_cast<size_t>(duration * rate * channels * 1.01) + 4096);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int bad = 0;
    // Takes every frame the decoder has ready and appends its samples. Needing more input and
    // being fully flushed are the normal ends and return true; other decoder errors return false.
    auto drain = [&]() -> bool {
        for (;;) {
            const int rc = avcodec_receive_frame(dec, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // This is an upper bound, so the vector grows by it and is trimmed to what was really
            // written. With 2 channels, a bound of 1152 and 1000 frames converted, it grows by
            // 2304 floats and keeps 2000.
            const int maxOut = swr_get_out_samples(rs.ctx, frame->nb_samples);
            const size_t at = data.size();
            data.resize(at + static_cast<size_t>(std::max(maxOut, 0)) * channels);
            // Taken after the resize, which may have moved the storage.
            uint8_t* out = reinterpret_cast<uint8_t*>(data.data() + at);
            const int got = swr_convert(rs.ctx, &out, maxOut, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            data.resize(at + static_cast<size_t>(std::max(got, 0)) * channels);
            av_frame_unref(frame);
        }
    };
    bool ok = true;
    while (ok) {
        const int rc = av_read_frame(in.Format(), packet);
        if (rc < 0) break;  // end of the file (or a read error past what decoded)
        if (packet->stream_index == in.StreamIndex()) {
            // A damaged packet is skipped; a decoder that fails on every one gives up below.
            if (avcodec_send_packet(dec, packet) < 0) ++bad;
            if (!drain()) ++bad;
        }
        // Releases the packet's data for other streams' packets too, before the next read reuses
        // the packet.
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input is over, so it gives out the frames it was
    // holding back for later packets.
    avcodec_send_packet(dec, nullptr);
    drain();
    // What the resampler still holds.
    for (;;) {
        const size_t at = data.size();
        data.resize(at + 4096 * static_cast<size_t>(channels));
        uint8_t* out = reinterpret_cast<uint8_t*>(data.data() + at);
        // Null input asks only for buffered samples. The round that yields none trims its 4096
        // frames away again and ends the loop.
        const int got = swr_convert(rs.ctx, &out, 4096, nullptr, 0);
        data.resize(at + static_cast<size_t>(std::max(got, 0)) * channels);
        if (got <= 0) break;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // Damage alone is no failure: if some packets decoded, the clip is what they gave. The count
    // only selects the error text.
    if (data.empty()) return fail(bad ? "every packet failed to decode" : "no samples");
    data.shrink_to_fit();
    return std::shared_ptr<AudioClip>(new AudioClip(source.name, channels, rate, std::move(data)));
}

}  // namespace engine::media
