/*
 * Decodes a video's pictures, and its sound when wanted, on a thread of its own, ahead of the
 * player. Run opens the source and then makes one pass over the file after another: pictures go
 * converted into m_queue, sound into m_audio, and at the end it waits for a rewind or the
 * destructor. The player takes pictures with TakeDue and sound with MixAudio, both by clip time,
 * which makes room for more. m_mutex guards the queues and flags they share, and m_cv wakes
 * whichever side waits. Rewind only empties the queues and raises a flag; the thread itself does
 * the seeking.
 */
#include "engine/media/VideoDecoder.h"

#include <chrono>
#include <cmath>

#include "engine/media/FFmpegInput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace engine::media {

// What the decoding thread works with. Once the thread runs, only it touches these, so they need
// no lock. Pictures and sound are decoded into the same frame, which is why it is unreferenced
// after each use.
struct VideoDecoder::Impl {
    detail::FFmpegInput input;
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The sound track, when one is wanted and the clip has one.
    AVCodecContext* audio = nullptr;
    int audioIndex = -1;
    SwrContext* swr = nullptr;
    int swrChannels = 0;  // what the converter puts out
    std::vector<float> converted;
    // Picture packets read ahead while the picture queue is full, so the sound track that lies
    // behind them in the file can be read in time.
    std::deque<AVPacket*> pending;
    ~Impl() {
        for (AVPacket* p : pending) av_packet_free(&p);
        swr_free(&swr);
        avcodec_free_context(&audio);
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

// A capacity of 0 is raised to 1, since the thread would otherwise wait forever for room. The
// thread starts last, when the fields it reads are set.
VideoDecoder::VideoDecoder(MediaSource source, int width, int height, size_t capacity, int audioRate, int audioChannels)
    : m_impl(std::make_unique<Impl>()),
      m_source(std::move(source)),
      m_capacity(capacity < 1 ? 1 : capacity),
      m_audioRate(audioRate),
      m_audioChannels(audioChannels < 1 ? 1 : audioChannels) {
    m_width = width;
    m_height = height;
    m_thread = std::thread([this] { Run(); });
}

VideoDecoder::~VideoDecoder() {
    m_abort = true;
    {
        // The flag is set without the lock, so the lock is taken before notifying: a thread that
        // has just checked its condition is then already asleep and gets the wake-up.
        std::lock_guard lock(m_mutex);
        m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

std::string VideoDecoder::GetError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

// Takes the mutex itself, so the caller must not hold it. The text is stored before the state, and
// m_bEnded releases anyone in WaitAhead.
void VideoDecoder::Fail(std::string why) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(why);
    m_bEnded = true;
    m_state.store(State::eError, std::memory_order_release);
    m_cv.notify_all();
}

// With pictures at 0.00, 0.04 and 0.08 queued, time 0.05 takes the one at 0.04 and counts one
// dropped. When nothing is due, out stays untouched.
bool VideoDecoder::TakeDue(double time, VideoFrame& out, int64_t* dropped) {
    std::lock_guard lock(m_mutex);
    bool bTaken = false;
    while (!m_queue.empty() && m_queue.front().pts <= time) {
        if (bTaken) {
            // An older due frame is passed over: only the newest due frame is shown.
            m_free.push_back(std::move(out.rgba));
            if (dropped) ++*dropped;
        }
        out = std::move(m_queue.front());
        m_queue.pop_front();
        bTaken = true;
    }
    if (bTaken) m_cv.notify_all();
    return bTaken;
}

void VideoDecoder::Recycle(std::vector<uint8_t> buffer) {
    std::lock_guard lock(m_mutex);
    m_free.push_back(std::move(buffer));
}

size_t VideoDecoder::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool VideoDecoder::IsDrained() const {
    std::lock_guard lock(m_mutex);
    return m_bEnded && m_queue.empty();
}

bool VideoDecoder::IsBusy() const {
    if (GetState() == State::eOpening) return true;
    std::lock_guard lock(m_mutex);
    return !m_bEnded && m_queue.empty();
}

// Adds the sound from clip time `from` onto out and removes it from the buffer, so each frame is
// heard once. Returns the frames mixed, without any silent lead before them.
int64_t VideoDecoder::MixAudio(double from, float* out, int64_t frames, float gain) {
    std::lock_guard lock(m_mutex);
    if (m_audioStart < 0 || m_audio.empty() || frames <= 0) return 0;
    const size_t ch = static_cast<size_t>(m_audioChannels);
    int64_t available = static_cast<int64_t>(m_audio.size() / ch);
    // What lies before `from` has been heard (or skipped): forget it.
    const int64_t old = std::min<int64_t>(available, static_cast<int64_t>(std::floor((from - m_audioStart) * m_audioRate + 1e-6)));
    // At 48000 Hz, a buffer that starts at 0.99 s loses 480 frames for a `from` of 1.00 s. If it
    // starts later than `from`, the count is negative and nothing is dropped.
    if (old > 0) {
        m_audio.erase(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(old * static_cast<int64_t>(ch)));
        m_audioStart += static_cast<double>(old) / m_audioRate;
        available -= old;
    }
    // Sound that begins after `from` is placed later in out: a start 0.01 s ahead at 48000 Hz
    // leaves the first 480 frames alone. If it begins beyond the block, the lead fills the block
    // and nothing is mixed.
    int64_t lead = static_cast<int64_t>(std::llround((m_audioStart - from) * m_audioRate));
    lead = std::clamp<int64_t>(lead, 0, frames);
    const int64_t n = std::min(available, frames - lead);
    for (int64_t i = 0; i < n; ++i)
        for (size_t c = 0; c < ch; ++c)
            out[static_cast<size_t>(lead + i) * ch + c] += gain * m_audio[static_cast<size_t>(i) * ch + c];
    m_audio.erase(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(n * static_cast<int64_t>(ch)));
    m_audioStart += static_cast<double>(n) / m_audioRate;
    m_cv.notify_all();  // room for more sound: the thread may read on
    return n;
}

void VideoDecoder::Rewind() {
    std::lock_guard lock(m_mutex);
    for (auto& f : m_queue) m_free.push_back(std::move(f.rgba));
    m_queue.clear();
    m_audio.clear();
    m_audioStart = -1;
    m_bRewind = true;
    // After an error the thread has returned and no rewind can revive it, so the clip stays ended.
    m_bEnded = m_state.load() == State::eError;
    // Pictures have times from 0 up, so a clock of -1 keeps the new pass from skipping any as late
    // before the player sets it again.
    m_clock.store(-1, std::memory_order_relaxed);
    m_cv.notify_all();
}

// True once the queue is full or the clip has ended, false on timeout. A full queue does not count
// while a rewind is still pending.
bool VideoDecoder::WaitAhead(double seconds) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return m_bEnded || (m_queue.size() >= m_capacity && !m_bRewind);
    });
}

void VideoDecoder::Run() {
    Impl& d = *m_impl;
    std::string why;
    if (!d.input.Open(m_source, AVMEDIA_TYPE_VIDEO, &why, &m_abort)) return Fail(why);
    AVCodecContext* dec = d.input.Decoder();
    AVStream* stream = d.input.Stream();
    if (dec->width <= 0 || dec->height <= 0) return Fail("the video stream has no picture size");
    m_srcWidth = dec->width;
    m_srcHeight = dec->height;
    // If either side is not given, both come from the stream.
    if (m_width.load() <= 0 || m_height.load() <= 0) {
        m_width = dec->width;
        m_height = dec->height;
    }
    const int width = m_width, height = m_height;
    AVRational rate = av_guess_frame_rate(d.input.Format(), stream, nullptr);
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    m_frameRate = fps;
    m_duration = d.input.DurationSeconds();
    if (m_audioRate > 0) {
        d.audioIndex = d.input.OpenExtraDecoder(AVMEDIA_TYPE_AUDIO, &d.audio);
        m_bAudioTrack = d.audioIndex >= 0;
    } else {
        AVCodecContext* audio = nullptr;
        m_bAudioTrack = d.input.OpenExtraDecoder(AVMEDIA_TYPE_AUDIO, &audio) >= 0;
        avcodec_free_context(&audio);  // not wanted: the track is only reported
    }
    const double timeBase = av_q2d(stream->time_base);
    // Times are counted from the stream's start: with a start of 1800 and a time base of 1/90000,
    // a timestamp of 5400 becomes 0.04 s.
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    int64_t index = 0;
    double lastPts = -1;
    bool bFirst = true;

    // Converts and queues the decoded frame; false when the decoder is to stop.
    auto deliver = [&]() -> bool {
        const int64_t ts = d.frame->best_effort_timestamp;
        // A picture without a timestamp follows the last by one frame. If the very first has none,
        // -1 + 1/25 is negative and becomes 0 below.
        double pts = ts != AV_NOPTS_VALUE ? static_cast<double>(ts - start) * timeBase : lastPts + 1 / fps;
        if (pts < 0) pts = 0;
        lastPts = pts;
        m_endTime = pts + 1 / fps;
        const int64_t n = index++;
        ++m_decodedCount;
        // Late already (its successor is due too): not worth converting.
        if (!bFirst && pts + 1 / fps <= m_clock.load(std::memory_order_relaxed)) {
            // The first picture is exempt, since it is what makes the decoder ready. At 25 fps a
            // picture at 1.00 s is skipped once the clock reaches 1.04 s.
            ++m_skipped;
            return true;
        }
        std::vector<uint8_t> buffer;
        {
            std::unique_lock lock(m_mutex);
            // Only this thread adds pictures, so the room found here is still there after the
            // conversion, which runs without the lock to keep the player from waiting on it.
            m_cv.wait(lock, [&] { return m_abort || m_bRewind || m_queue.size() < m_capacity; });
            if (m_abort || m_bRewind) return false;
            if (!m_free.empty()) {
                buffer = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        buffer.resize(frameBytes);
        d.sws = sws_getCachedContext(d.sws, d.frame->width, d.frame->height, static_cast<AVPixelFormat>(d.frame->format),
                                     width, height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!d.sws) {
            Fail("cannot convert its pictures");
            return false;
        }
        // The engine's textures count rows from the bottom: the picture's top row is written
        // last (a negative stride), so a frame goes into its texture without another copy.
        uint8_t* planes[4] = {buffer.data() + size_t(height - 1) * size_t(width) * 4, nullptr, nullptr, nullptr};
        // For 640 x 360 the first row goes to byte 919040 and each next one 2560 bytes lower, so
        // the last lands at 0.
        int strides[4] = {-width * 4, 0, 0, 0};
        sws_scale(d.sws, d.frame->data, d.frame->linesize, 0, d.frame->height, planes, strides);
        std::lock_guard lock(m_mutex);
        // A rewind may have come during the conversion; this picture would then belong to the old
        // pass.
        if (m_bRewind) return false;
        m_queue.push_back(VideoFrame{pts, n, std::move(buffer)});
        if (bFirst) {
            bFirst = false;
            // Set after the picture is queued, so the ready state is not seen before there is a
            // picture.
            m_state.store(State::eReady, std::memory_order_release);
        }
        m_cv.notify_all();
        return true;
    };
    // Takes all pictures the decoder has ready. True means it wants more input, false that the
    // pass must stop.
    auto receive = [&]() -> bool {
        for (;;) {
            const int rc = avcodec_receive_frame(dec, d.frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return true;  // a damaged picture: go on with the next packet
            const bool ok = deliver();
            av_frame_unref(d.frame);
            if (!ok) return false;
        }
    };

    // Sound: each decoded block converted to the wanted rate and channels and appended to the
    // track's buffer, which starts at the first block's time (on the picture's time line).
    const double audioBase = d.audio ? av_q2d(d.input.Format()->streams[d.audioIndex]->time_base) : 0;
    auto addSound = [&]() {
        AVFrame* f = d.frame;
        if (!d.swr) {
            // A mono track is converted as it is and then played at its own level on every
            // side (the converter would put it 3 dB down on each).
            d.swrChannels = f->ch_layout.nb_channels == 1 ? 1 : m_audioChannels;
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, d.swrChannels);
            const int rc = swr_alloc_set_opts2(&d.swr, &outLayout, AV_SAMPLE_FMT_FLT, m_audioRate, &f->ch_layout,
                                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&outLayout);
            if (rc < 0 || swr_init(d.swr) < 0) {
                swr_free(&d.swr);
                d.audioIndex = -1;  // a track we cannot convert stays silent
                return;
            }
        }
        // An upper bound that includes samples the converter still holds from earlier blocks.
        const int maxOut = swr_get_out_samples(d.swr, f->nb_samples);
        if (maxOut <= 0) return;
        d.converted.resize(static_cast<size_t>(maxOut) * static_cast<size_t>(m_audioChannels));
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(d.converted.data())};
        const int got = swr_convert(d.swr, outPlanes, maxOut, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got <= 0) return;
        if (d.swrChannels == 1 && m_audioChannels > 1) {
            // Spreads in place from the back: for stereo, a b becomes a a b b. From the front, a
            // would overwrite b before it was copied.
            for (int i = got - 1; i >= 0; --i)
                for (int c = m_audioChannels - 1; c >= 0; --c)
                    d.converted[static_cast<size_t>(i) * m_audioChannels + c] = d.converted[static_cast<size_t>(i)];
        }
        const int64_t ts = f->best_effort_timestamp;
        std::lock_guard lock(m_mutex);
        if (m_bRewind) return;
        // Only an empty buffer takes its start from a timestamp. Later blocks are joined on
        // without a gap, and the start moves on as frames are removed.
        if (m_audioStart < 0 || m_audio.empty()) {
            double t = ts != AV_NOPTS_VALUE ? static_cast<double>(ts) * audioBase - static_cast<double>(start) * timeBase : 0;
            m_audioStart = t < 0 ? 0 : t;
        }
        m_audio.insert(m_audio.end(), d.converted.begin(), d.converted.begin() + static_cast<std::ptrdiff_t>(got) * m_audioChannels);
        // Never more than a few seconds ahead, whatever the file's layout.
        const size_t cap = static_cast<size_t>(kMaxAudioSeconds * m_audioRate) * static_cast<size_t>(m_audioChannels);
        // The oldest sound is dropped in whole frames, and the start moves by the same time, so
        // what remains keeps its place on the time line.
        if (m_audio.size() > cap) {
            const size_t drop = (m_audio.size() - cap) / static_cast<size_t>(m_audioChannels);
            m_audio.erase(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(drop * static_cast<size_t>(m_audioChannels)));
            m_audioStart += static_cast<double>(drop) / m_audioRate;
        }
    };
    // A null packet marks the end of the track and brings out the blocks the decoder still holds.
    auto decodeSound = [&](AVPacket* packet) {
        if (avcodec_send_packet(d.audio, packet) < 0 && packet) return;
        while (avcodec_receive_frame(d.audio, d.frame) == 0) {
            addSound();
            av_frame_unref(d.frame);
        }
    };
    // Whether another packet may be read now: always while the picture queue has room; while it
    // is full, only to fetch the sound track, and not beyond a few seconds of either.
    auto mayReadAhead = [&]() {
        if (d.pending.empty()) return true;
        // Without a usable sound track there is nothing to fetch behind the waiting pictures. The
        // packet limit bounds the memory they take.
        if (d.audioIndex < 0 || d.pending.size() >= kMaxPendingPackets) return false;
        std::lock_guard lock(m_mutex);
        return m_audio.size() < static_cast<size_t>(kReadAheadSeconds * m_audioRate) * static_cast<size_t>(m_audioChannels);
    };
    auto queueHasRoom = [&]() {
        std::lock_guard lock(m_mutex);
        return m_queue.size() < m_capacity;
    };

    while (!m_abort) {
        bool bEof = false;
        bool bStopped = false;
        while (!m_abort && !bStopped) {
            // Pictures first, when there is room for them.
            if (!d.pending.empty() && queueHasRoom()) {
                AVPacket* p = d.pending.front();
                d.pending.pop_front();
                avcodec_send_packet(dec, p);
                av_packet_free(&p);
                bStopped = !receive();
                continue;
            }
            if (bEof) {
                // At the end of the file the pass goes on until the packets read ahead are decoded
                // too.
                if (d.pending.empty()) break;
            } else if (mayReadAhead()) {
                const int rc = av_read_frame(d.input.Format(), d.packet);
                // A read error ends the pass in the same way as the end of the file.
                if (rc < 0) {
                    bEof = true;
                    continue;
                }
                if (d.packet->stream_index == d.input.StreamIndex()) {
                    // The clone holds its own reference to the data, so the packet can be reused
                    // for the next read.
                    d.pending.push_back(av_packet_clone(d.packet));
                } else if (d.packet->stream_index == d.audioIndex) {
                    decodeSound(d.packet);
                }
                av_packet_unref(d.packet);
                continue;
            }
            // Nothing to do until the player takes a picture (or some sound).
            std::unique_lock lock(m_mutex);
            // The condition does not cover sound being taken, so the wait also ends after 50 ms to
            // let mayReadAhead look again.
            m_cv.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return m_abort || m_bRewind || m_queue.size() < m_capacity;
            });
            if (m_bRewind) bStopped = true;
        }
        if (bEof && !bStopped) {
            // Decoders hold pictures back for reordering; a null packet makes them give up the
            // last ones.
            avcodec_send_packet(dec, nullptr);
            receive();
            if (d.audio && d.audioIndex >= 0) decodeSound(nullptr);
        }
        if (m_state.load() == State::eError) return;
        if (m_abort) return;
        {
            std::unique_lock lock(m_mutex);
            if (bFirst && !m_bRewind) {
                // Fail locks the same mutex, which must be released first.
                lock.unlock();
                return Fail("no picture decoded");
            }
            if (!m_bRewind) {
                m_bEnded = true;
                m_cv.notify_all();
                // A finished clip keeps its thread and open file here, so that a rewind can start
                // at once.
                m_cv.wait(lock, [&] { return m_abort || m_bRewind; });
            }
            if (m_abort) return;
            m_bRewind = false;
            m_bEnded = false;
        }
        // From the start again.
        for (AVPacket* p : d.pending) av_packet_free(&p);
        d.pending.clear();
        av_seek_frame(d.input.Format(), d.input.StreamIndex(), start, AVSEEK_FLAG_BACKWARD);
        // Clears what the decoders hold from the old position and lets them take packets again
        // after being drained.
        avcodec_flush_buffers(dec);
        if (d.audio) avcodec_flush_buffers(d.audio);
        // Drops the samples left in the converter, so the old pass's tail is not heard; the next
        // block sets up a new one.
        swr_free(&d.swr);
        // Picture numbers and fallback times restart with each pass. bFirst does not, since the
        // decoder stays ready.
        index = 0;
        lastPts = -1;
    }
}

}  // namespace engine::media
