#pragma once
// Internal to the media folder: the one place that opens FFmpeg's demuxer. Never include this
// header outside src/engine/media/.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <atomic>
#include <memory>
#include <string>

#include "engine/media/MediaSource.h"

namespace engine::media::detail {

// FFmpeg's error code as text.
std::string AvError(int code);

// An opened container with the decoder of its best stream of one type. Reading from memory
// goes through our own I/O context over the shared bytes; a file goes through FFmpeg's own.
// An abort flag, when given, interrupts blocking reads (a player being destroyed).
class FFmpegInput {
public:
    FFmpegInput() = default;
    ~FFmpegInput();
    FFmpegInput(const FFmpegInput&) = delete;
    FFmpegInput& operator=(const FFmpegInput&) = delete;

    // Opens the container and the decoder of its best stream of this type. False, with the
    // reason in error, when either fails.
    bool Open(const MediaSource& source, AVMediaType type, std::string* error,
              const std::atomic<bool>* abort = nullptr);
    // Opens a decoder for the best stream of another type in the same container (a video's
    // sound track); -1 when there is none or it cannot be decoded.
    int OpenExtraDecoder(AVMediaType type, AVCodecContext** decoder);

    AVFormatContext* Format() const { return m_format; }
    AVCodecContext* Decoder() const { return m_decoder; }
    AVStream* Stream() const { return m_stream; }
    int StreamIndex() const { return m_streamIndex; }

    // Seconds of the clip: the stream's duration, else the container's; 0 when unknown.
    double DurationSeconds() const;

private:
    struct MemoryReader {
        SharedBytes bytes;
        int64_t position = 0;
    };
    static int ReadPacket(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    static int Interrupt(void* opaque);

    AVFormatContext* m_format = nullptr;
    AVIOContext* m_io = nullptr;
    std::unique_ptr<MemoryReader> m_memory;
    AVCodecContext* m_decoder = nullptr;
    AVStream* m_stream = nullptr;
    int m_streamIndex = -1;
    const std::atomic<bool>* m_abort = nullptr;
};

}  // namespace engine::media::detail
