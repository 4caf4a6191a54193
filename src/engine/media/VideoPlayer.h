#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/Texture2D.h"
#include "engine/media/AudioMixer.h"
#include "engine/media/MediaSource.h"

namespace engine::media {

class VideoDecoder;

// Plays a video clip into a texture on the game clock. Prepare opens the clip and decodes its
// first picture on a thread of its own (the frame loop never waits for it); once prepared,
// Play runs the playback clock with the game's frame time and each frame shows the newest
// picture whose presentation time has come, converted to RGBA at the target texture's size.
// Pictures passed over because a newer one was already due are dropped and counted. The
// clip's sound track, if it has one, plays through the engine's mixer in step with the
// playback time.
//
//   idle --Prepare--> preparing --first picture--> prepared --Play--> playing --end--> ended
//   (with isLooping the end starts the clip again); an unreadable clip ends in error.
class VideoPlayer : public Behaviour {
    KESTREL_COMPONENT(VideoPlayer, Behaviour)
public:
    VideoPlayer();
    ~VideoPlayer() override;

    // The clip: a file, or bytes in memory. Setting it stops what plays.
    void SetSource(MediaSource source);
    void SetUrl(const std::string& path) { SetSource(MediaSource::FromFile(path)); }
    const MediaSource& GetSource() const { return m_source; }

    // Where pictures go (RGBA); without one, Prepare makes a texture of the clip's size.
    std::shared_ptr<Texture2D> targetTexture;
    bool isLooping = false;
    // The sound track's level (0 .. 1) and whether it is silenced.
    float volume = 1;
    bool mute = false;
    bool playOnAwake = false;  // true: prepares and plays at the first frame
    // Called once on the main thread: the end of a clip that does not loop, an error.
    std::function<void(VideoPlayer&)> loopPointReached;
    std::function<void(VideoPlayer&, const std::string&)> errorReceived;

    void Prepare();
    // Plays once prepared (preparing first when needed). While the component is not active and
    // enabled it logs a warning and does nothing.
    void Play();
    void Pause();
    // Back to idle: the decoder is closed, the time 0.
    void Stop();

    bool IsPrepared() const { return m_state == State::ePrepared || m_state == State::ePlaying || m_state == State::ePaused || m_state == State::eEnded; }
    bool IsPlaying() const { return m_state == State::ePlaying; }
    bool IsPaused() const { return m_state == State::ePaused; }
    bool HasEnded() const { return m_state == State::eEnded; }
    bool HasError() const { return m_state == State::eError; }
    const std::string& GetError() const { return m_error; }

    // Seconds of playback on the game clock (kept at the clip's end once it has ended).
    double GetTime() const { return m_time; }
    // Known once prepared (0 before).
    double GetLength() const;
    double GetFrameRate() const;
    int GetWidth() const;   // the clip's own picture size
    int GetHeight() const;
    bool HasAudioTrack() const;
    // The number (in decoding order) of the picture shown, -1 before the first.
    int64_t GetFrame() const { return m_frame; }
    int64_t PresentedFrames() const { return m_presented; }
    // Pictures never shown because a newer one was due, or skipped by the decoder as late.
    int64_t DroppedFrames() const;
    const std::shared_ptr<Texture2D>& GetTexture() const { return m_texture; }

    // Waits (wall time) until the decoder is ahead of playback: its queue full, the clip
    // decoded to the end, or an error. For tests and tools; the frame loop never waits.
    bool WaitForDecoder(double seconds = 10);

    void Start() override;
    void Update() override;
    void OnDisable() override;
    void OnDestroy() override;
    void CopyFrom(const Component& source) override;
    unsigned WantedFrameSteps() const override { return eUpdate; }

private:
    enum class State { eIdle, ePreparing, ePrepared, ePlaying, ePaused, eEnded, eError };
    // Hands the sound track to the mixer for the time the pictures have moved on by.
    class SoundTrack : public AudioFeed {
    public:
        explicit SoundTrack(VideoPlayer& player) : m_player(player) {}
        void MixInto(float* interleaved, int64_t frames, int channels, int sampleRate) override;
        double cursor = 0;  // seconds of the clip mixed so far

    private:
        VideoPlayer& m_player;
    };
    void CloseDecoder();
    void Present();
    void Fail();

    MediaSource m_source;
    std::unique_ptr<VideoDecoder> m_decoder;
    std::shared_ptr<Texture2D> m_texture;
    State m_state = State::eIdle;
    bool m_bPlayWhenPrepared = false;
    double m_time = 0;
    int64_t m_frame = -1;
    int64_t m_presented = 0;
    int64_t m_dropped = 0;       // passed over on the main thread
    int64_t m_skippedBefore = 0; // skipped by decoders closed since (loops)
    std::string m_error;
    int m_probeId = 0;
    SoundTrack m_track{*this};
    bool m_bTrackFed = false;
};

}  // namespace engine::media
