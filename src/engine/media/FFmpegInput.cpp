/*
 * Opens a media container from a file or from shared bytes and readies the decoder of its best
 * stream of the asked type. Open sets up the format context, the abort hook and, for bytes, an I/O
 * context whose callbacks read through a MemoryReader; then it probes the streams and opens the
 * decoder. The contexts stay with the object, so the destructor also clears up after an Open that
 * stopped halfway. OpenExtraDecoder works on the container that Open has opened.
 */
#include "engine/media/FFmpegInput.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace engine::media::detail {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The container goes before the I/O context it reads through. FFmpeg leaves a custom I/O context
// to its creator, and the buffer is freed through m_io because FFmpeg may have replaced the one
// first given.
FFmpegInput::~FFmpegInput() {
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// Copies at most size bytes and moves the position on. With 100000 bytes and a 65536 byte buffer,
// the calls give 65536, then 34464, then AVERROR_EOF; the end must be that code, not 0.
int FFmpegInput::ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const int64_t left = static_cast<int64_t>(r->bytes.size()) - r->position;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buf, r->bytes.data() + r->position, static_cast<size_t>(n));
    r->position += n;
    return n;
}

// AVSEEK_SIZE only asks for the length and moves nothing. A target equal to the length is allowed,
// and the next read then reports the end; a target outside the bytes leaves the position as it
// was.
int64_t FFmpegInput::Seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const int64_t size = static_cast<int64_t>(r->bytes.size());
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += r->position; break;
        case SEEK_END: offset += size; break;
        default: return AVERROR(EINVAL);
    }
    if (offset < 0 || offset > size) return AVERROR(EINVAL);
    r->position = offset;
    return offset;
}

int FFmpegInput::Interrupt(void* opaque) {
    auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}

bool FFmpegInput::Open(const MediaSource& source, AVMediaType type, std::string* error,
                       const std::atomic<bool>* abort) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // FFmpeg's own log would go to stderr behind the engine's back: the reasons that matter come
    // back in our error texts instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (source.IsEmpty()) return fail("no clip given");
    m_abort = abort;
    m_format = avformat_alloc_context();
    if (!m_format) return fail("out of memory");
    // Set before the container is opened, so that opening and probing can be interrupted too.
    // FFmpeg keeps the pointer, so the flag must outlive this object.
    if (abort) m_format->interrupt_callback = {&FFmpegInput::Interrupt, const_cast<std::atomic<bool>*>(abort)};
    if (source.IsInMemory()) {
        constexpr int kBufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        m_memory = std::make_unique<MemoryReader>(MemoryReader{source.bytes, 0});
        m_io = avio_alloc_context(buffer, kBufferSize, 0, m_memory.get(), &FFmpegInput::ReadPacket, nullptr,
                                  &FFmpegInput::Seek);
        if (!m_io) {
            av_free(buffer);
            return fail("out of memory");
        }
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const std::string url = source.IsInMemory() ? std::string() : source.path;
    if (int rc = avformat_open_input(&m_format, url.c_str(), nullptr, nullptr); rc < 0) {
        // avformat_open_input frees the context on failure.
        return fail("cannot open (" + AvError(rc) + ")");
    }
    if (int rc = avformat_find_stream_info(m_format, nullptr); rc < 0)
        return fail("cannot read the streams (" + AvError(rc) + ")");
    const AVCodec* codec = nullptr;
    m_streamIndex = av_find_best_stream(m_format, type, -1, -1, &codec, 0);
    if (m_streamIndex < 0)
        return fail(std::string(m_streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for its " : "no ") +
                    (type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " stream");
    m_stream = m_format->streams[m_streamIndex];
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder) return fail("out of memory");
    if (int rc = avcodec_parameters_to_context(m_decoder, m_stream->codecpar); rc < 0)
        return fail("bad stream parameters (" + AvError(rc) + ")");
    // Tells the decoder the unit of the packets' timestamps, which the stream parameters do not
    // carry.
    m_decoder->pkt_timebase = m_stream->time_base;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // A few decoding threads: the clip plays beside the game on a shared processor.
        m_decoder->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    } else {
        m_decoder->thread_count = 1;
    }
    if (int rc = avcodec_open2(m_decoder, codec, nullptr); rc < 0)
        return fail(std::string("cannot open the ") + codec->name + " decoder (" + AvError(rc) + ")");
    return true;
}

// On success the caller owns the decoder and must free it; on failure it is left null. The
// returned index tells which packets of the shared container belong to it.
int FFmpegInput::OpenExtraDecoder(AVMediaType type, AVCodecContext** decoder) {
    *decoder = nullptr;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(m_format, type, -1, -1, &codec, 0);
    if (index < 0) return -1;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return -1;
    ctx->thread_count = 1;
    // The comma expression sets the packet time base after the parameters are copied and before
    // the decoder opens; only the result of avcodec_open2 counts.
    if (avcodec_parameters_to_context(ctx, m_format->streams[index]->codecpar) < 0 ||
        (ctx->pkt_timebase = m_format->streams[index]->time_base, avcodec_open2(ctx, codec, nullptr) < 0)) {
        avcodec_free_context(&ctx);
        return -1;
    }
    *decoder = ctx;
    return index;
}

// Stream durations count in the stream's own time base: 900000 at 1/90000 is 10 seconds. The
// container's counts in AV_TIME_BASE units.
double FFmpegInput::DurationSeconds() const {
    if (m_stream && m_stream->duration != AV_NOPTS_VALUE && m_stream->duration > 0)
        return static_cast<double>(m_stream->duration) * av_q2d(m_stream->time_base);
    if (m_format && m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        return static_cast<double>(m_format->duration) / AV_TIME_BASE;
    return 0;
}

}  // namespace engine::media::detail
