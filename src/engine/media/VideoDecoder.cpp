#include "engine/media/VideoDecoder.h"

#include <chrono>
#include <cmath>

#include "engine/media/FFmpegInput.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace engine::media {

struct VideoDecoder::Impl {
    detail::FFmpegInput input;
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

VideoDecoder::VideoDecoder(MediaSource source, int width, int height, size_t capacity)
    : m_impl(std::make_unique<Impl>()), m_source(std::move(source)), m_capacity(capacity < 1 ? 1 : capacity) {
    m_width = width;
    m_height = height;
    m_thread = std::thread([this] { Run(); });
}

VideoDecoder::~VideoDecoder() {
    m_abort = true;
    {
        std::lock_guard lock(m_mutex);
        m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

std::string VideoDecoder::GetError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void VideoDecoder::Fail(std::string why) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(why);
    m_bEnded = true;
    m_state.store(State::eError, std::memory_order_release);
    m_cv.notify_all();
}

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

void VideoDecoder::Rewind() {
    std::lock_guard lock(m_mutex);
    for (auto& f : m_queue) m_free.push_back(std::move(f.rgba));
    m_queue.clear();
    m_bRewind = true;
    m_bEnded = m_state.load() == State::eError;
    m_clock.store(-1, std::memory_order_relaxed);
    m_cv.notify_all();
}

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
    if (m_width.load() <= 0 || m_height.load() <= 0) {
        m_width = dec->width;
        m_height = dec->height;
    }
    const int width = m_width, height = m_height;
    AVRational rate = av_guess_frame_rate(d.input.Format(), stream, nullptr);
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    m_frameRate = fps;
    m_duration = d.input.DurationSeconds();
    {
        AVCodecContext* audio = nullptr;
        if (d.input.OpenExtraDecoder(AVMEDIA_TYPE_AUDIO, &audio) >= 0) m_bAudioTrack = true;
        avcodec_free_context(&audio);  // the sound track is not played by the player
    }
    const double timeBase = av_q2d(stream->time_base);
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
        double pts = ts != AV_NOPTS_VALUE ? static_cast<double>(ts - start) * timeBase : lastPts + 1 / fps;
        if (pts < 0) pts = 0;
        lastPts = pts;
        m_endTime = pts + 1 / fps;
        const int64_t n = index++;
        ++m_decodedCount;
        // Late already (its successor is due too): not worth converting.
        if (!bFirst && pts + 1 / fps <= m_clock.load(std::memory_order_relaxed)) {
            ++m_skipped;
            return true;
        }
        std::vector<uint8_t> buffer;
        {
            std::unique_lock lock(m_mutex);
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
        uint8_t* planes[4] = {buffer.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(d.sws, d.frame->data, d.frame->linesize, 0, d.frame->height, planes, strides);
        std::lock_guard lock(m_mutex);
        if (m_bRewind) return false;
        m_queue.push_back(VideoFrame{pts, n, std::move(buffer)});
        if (bFirst) {
            bFirst = false;
            m_state.store(State::eReady, std::memory_order_release);
        }
        m_cv.notify_all();
        return true;
    };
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

    while (!m_abort) {
        bool bEof = false;
        bool bStopped = false;
        while (!m_abort && !bStopped) {
            const int rc = av_read_frame(d.input.Format(), d.packet);
            if (rc < 0) {
                bEof = true;
                break;
            }
            if (d.packet->stream_index == d.input.StreamIndex()) {
                avcodec_send_packet(dec, d.packet);
                bStopped = !receive();
            }
            av_packet_unref(d.packet);
        }
        if (bEof) {
            avcodec_send_packet(dec, nullptr);
            receive();
        }
        if (m_state.load() == State::eError) return;
        if (m_abort) return;
        {
            std::unique_lock lock(m_mutex);
            if (bFirst && !m_bRewind) {
                lock.unlock();
                return Fail("no picture decoded");
            }
            if (!m_bRewind) {
                m_bEnded = true;
                m_cv.notify_all();
                m_cv.wait(lock, [&] { return m_abort || m_bRewind; });
            }
            if (m_abort) return;
            m_bRewind = false;
            m_bEnded = false;
        }
        // From the start again.
        av_seek_frame(d.input.Format(), d.input.StreamIndex(), start, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        index = 0;
        lastPts = -1;
    }
}

}  // namespace engine::media
