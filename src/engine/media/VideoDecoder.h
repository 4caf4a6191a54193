#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/MediaSource.h"

namespace engine::media {

// A decoded picture waiting to be shown: RGBA at the target size, rows from the bottom (as every
// engine texture holds them), its presentation time in
// seconds from the clip's start, and its number in decoding order.
struct VideoFrame {
    double pts = 0;
    int64_t index = 0;
    std::vector<uint8_t> rgba;
};

// Decodes a clip on a thread of its own into a small bounded queue of converted frames. The
// thread waits when the queue is full; the consumer (the player, on the main thread) never
// waits: it takes what is there. Frames whose time has already passed on the consumer's clock
// are skipped before their conversion and counted as dropped.
class VideoDecoder {
public:
    // width, height: the size the frames are converted to; 0 takes the clip's own. With an
    // audio rate the sound track (if any) is decoded too, to interleaved float at that rate
    // with audioChannels channels, for ReadAudio.
    VideoDecoder(MediaSource source, int width, int height, size_t capacity = 4, int audioRate = 0,
                 int audioChannels = 2);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    enum class State { eOpening, eReady, eError };
    State GetState() const { return m_state.load(std::memory_order_acquire); }
    std::string GetError() const;

    // Known once ready.
    int SourceWidth() const { return m_srcWidth.load(); }
    int SourceHeight() const { return m_srcHeight.load(); }
    int Width() const { return m_width.load(); }
    int Height() const { return m_height.load(); }
    double FrameRate() const { return m_frameRate.load(); }
    double Duration() const { return m_duration.load(); }
    bool HasAudioTrack() const { return m_bAudioTrack.load(); }
    int AudioRate() const { return m_audioRate; }
    int AudioChannels() const { return m_audioChannels; }

    // The consumer's clock (seconds of the clip), for skipping late frames.
    void SetClock(double seconds) { m_clock.store(seconds, std::memory_order_relaxed); }

    // The oldest queued frame whose time is at most `time`, moving every older due frame to
    // the dropped count; false when none is due. A taken frame's buffer comes back through
    // Recycle.
    bool TakeDue(double time, VideoFrame& out, int64_t* dropped);
    void Recycle(std::vector<uint8_t> buffer);
    size_t Queued() const;
    // Every frame has been decoded and handed out (or dropped).
    bool IsDrained() const;
    // The end of the last decoded frame (its time plus one frame): the clip's length as played.
    double EndTime() const { return m_endTime.load(); }
    // Frames skipped by the thread because they were late before conversion.
    int64_t SkippedLate() const { return m_skipped.load(); }
    int64_t Decoded() const { return m_decodedCount.load(); }

    // Adds the sound track's frames from `from` seconds of the clip on into out (interleaved,
    // times gain), and forgets what lies before; silence where nothing is decoded yet. Returns
    // the frames that had sound.
    int64_t MixAudio(double from, float* out, int64_t frames, float gain);

    // Starts again from the clip's beginning (looping).
    void Rewind();

    // Waits (wall time) until the thread is ahead: the queue full, the clip decoded to its end,
    // or an error. For tests and tools; the frame loop never calls it.
    bool WaitAhead(double seconds);
    // Whether the thread has work that frames wait for (opening, or an empty queue mid-clip).
    bool IsBusy() const;

private:
    static constexpr size_t kMaxPendingPackets = 600;  // 20 s of pictures at 30 a second
    static constexpr double kReadAheadSeconds = 1.0;   // sound read ahead of what the mixer took
    static constexpr double kMaxAudioSeconds = 4.0;    // sound kept at most (older is dropped)
    void Run();
    void Fail(std::string why);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    MediaSource m_source;
    size_t m_capacity;
    std::atomic<State> m_state{State::eOpening};
    std::atomic<int> m_srcWidth{0}, m_srcHeight{0}, m_width{0}, m_height{0};
    std::atomic<double> m_frameRate{0}, m_duration{0}, m_endTime{0}, m_clock{-1};
    std::atomic<bool> m_bAudioTrack{false};
    std::atomic<bool> m_abort{false};
    std::atomic<int64_t> m_skipped{0}, m_decodedCount{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;  // the queue changed, a rewind, or the end
    std::deque<VideoFrame> m_queue;
    std::vector<std::vector<uint8_t>> m_free;
    bool m_bEnded = false;   // guarded by m_mutex
    bool m_bRewind = false;  // guarded by m_mutex
    std::string m_error;     // guarded by m_mutex
    // The decoded sound track, guarded by m_mutex: interleaved frames from m_audioStart on.
    int m_audioRate, m_audioChannels;
    std::deque<float> m_audio;
    double m_audioStart = -1;
    std::thread m_thread;
};

}  // namespace engine::media
