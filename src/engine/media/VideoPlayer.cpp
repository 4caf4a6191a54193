/*
 * Plays a clip as a state machine stepped by Update. Prepare creates the decoder and registers the
 * sound track with the mixer; Update waits until the decoder is ready, then adds the frame time to
 * m_time and lets Present swap the newest due picture into the texture. m_time is the common
 * clock: pictures are chosen by it, and MixInto pulls its cursor back to it when the two drift
 * apart. Stop, Fail and OnDestroy go through CloseDecoder, which undoes what Prepare registered.
 */
#include "engine/media/VideoPlayer.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "engine/media/VideoDecoder.h"

namespace engine::media {

// Defined here because the header only forward-declares VideoDecoder, and destroying the
// unique_ptr needs the complete type.
VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;

void VideoPlayer::CopyFrom(const Component& source) {
    auto& s = static_cast<const VideoPlayer&>(source);
    m_source = s.m_source;
    targetTexture = s.targetTexture;
    isLooping = s.isLooping;
    playOnAwake = s.playOnAwake;
}

void VideoPlayer::SetSource(MediaSource source) {
    Stop();
    m_source = std::move(source);
}

double VideoPlayer::GetLength() const {
    if (!m_decoder) return 0;
    const double d = m_decoder->Duration();
    // Without a stated duration the length is the end of the last decoded frame, so it can grow
    // while decoding goes on.
    return d > 0 ? d : m_decoder->EndTime();
}
double VideoPlayer::GetFrameRate() const { return m_decoder ? m_decoder->FrameRate() : 0; }
int VideoPlayer::GetWidth() const { return m_decoder ? m_decoder->SourceWidth() : 0; }
int VideoPlayer::GetHeight() const { return m_decoder ? m_decoder->SourceHeight() : 0; }
bool VideoPlayer::HasAudioTrack() const { return m_decoder && m_decoder->HasAudioTrack(); }
int64_t VideoPlayer::DroppedFrames() const {
    // CloseDecoder moves a decoder's skips into m_skippedBefore, so the total survives Stop until
    // the next Prepare zeroes it.
    return m_dropped + m_skippedBefore + (m_decoder ? m_decoder->SkippedLate() : 0);
}

void VideoPlayer::Prepare() {
    // A prepared, playing, paused or ended clip is left alone; a new targetTexture is therefore
    // taken up only after Stop or an error.
    if (m_state != State::eIdle && m_state != State::eError) return;
    m_error.clear();
    if (m_source.IsEmpty()) {
        m_error = "no clip set";
        Fail();
        return;
    }
    // Zeros make the decoder use the clip's own size, and Present then creates the texture from
    // it.
    int w = 0, h = 0;
    if (targetTexture && targetTexture->GetWidth() > 0 && targetTexture->GetHeight() > 0) {
        w = targetTexture->GetWidth();
        h = targetTexture->GetHeight();
    }
    m_texture = targetTexture;
    // The sound track is decoded for the mixer's output.
    AudioMixer& mixer = AudioMixer::Inst();
    m_decoder = std::make_unique<VideoDecoder>(m_source, w, h, 4, mixer.GetSink().SampleRate(), mixer.GetSink().Channels());
    // The mixer is handed a pointer to a member, so CloseDecoder has to remove the feed before
    // this player goes away.
    mixer.AddFeed(&m_track);
    m_bTrackFed = true;
    m_track.cursor = 0;
    m_state = State::ePreparing;
    m_time = 0;
    m_frame = -1;
    m_presented = m_dropped = m_skippedBefore = 0;
    // A host that runs frames back to back slows to real time while the decoder has work that
    // playback waits for, so the game clock does not run away from the pictures.
    if (!m_probeId && Engine::HasCurrent()) {
        Ref<VideoPlayer> self(this);
        m_probeId = Engine::Current().AddWorkProbe([self] {
            VideoPlayer* p = self.Get();
            return p && p->m_decoder && (p->m_state == State::ePreparing || p->m_state == State::ePlaying) &&
                   p->m_decoder->IsBusy();
        });
    }
}

void VideoPlayer::Play() {
    if (!IsActiveAndEnabled()) {
        Log::Warning("VideoPlayer.Play (" + GetSceneObject().GetPath() + "): the player is not active");
        return;
    }
    switch (m_state) {
        case State::eIdle:
        case State::eError:
            Prepare();
            // Prepare fails at once on an empty source; testing the state keeps a play request
            // from outliving that error.
            m_bPlayWhenPrepared = m_state == State::ePreparing;
            break;
        case State::ePreparing: m_bPlayWhenPrepared = true; break;
        case State::ePrepared:
        case State::ePaused: m_state = State::ePlaying; break;
        case State::eEnded:
            m_decoder->Rewind();
            m_time = 0;
            m_track.cursor = 0;
            m_state = State::ePlaying;
            break;
        case State::ePlaying: break;
    }
}

void VideoPlayer::Pause() {
    if (m_state == State::ePlaying) m_state = State::ePaused;
    // Cancels only the pending play: the clip goes on opening and comes to rest as prepared.
    if (m_state == State::ePreparing) m_bPlayWhenPrepared = false;
}

void VideoPlayer::Stop() {
    CloseDecoder();
    m_state = State::eIdle;
    m_bPlayWhenPrepared = false;
    m_time = 0;
    m_frame = -1;
}

// The feed goes first, while the decoder it reads from still exists. Each step is guarded and
// clears its mark, so a second call finds nothing to undo.
void VideoPlayer::CloseDecoder() {
    if (m_bTrackFed) {
        if (AudioMixer* mixer = AudioMixer::Peek()) mixer->RemoveFeed(&m_track);
        m_bTrackFed = false;
    }
    // Has to be read before the reset, which destroys the counter.
    if (m_decoder) m_skippedBefore += m_decoder->SkippedLate();
    m_decoder.reset();
    if (m_probeId && Engine::HasCurrent()) Engine::Current().RemoveWorkProbe(m_probeId);
    m_probeId = 0;
}

// m_error must be filled in beforehand, as the log and the handler both read it. The state is
// settled before the handler runs, so HasError is already true there.
void VideoPlayer::Fail() {
    CloseDecoder();
    m_state = State::eError;
    m_bPlayWhenPrepared = false;
    Log::Error("VideoPlayer (" + GetSceneObject().GetPath() + "): cannot play " + m_source.name + ": " + m_error);
    if (errorReceived) errorReceived(*this, m_error);
}

bool VideoPlayer::WaitForDecoder(double seconds) { return m_decoder && m_decoder->WaitAhead(seconds); }

void VideoPlayer::Start() {
    if (playOnAwake) Play();
}

void VideoPlayer::OnDisable() {
    // Nothing here resumes on enabling; Play has to be called again. A clip still preparing keeps
    // its pending play.
    if (m_state == State::ePlaying) m_state = State::ePaused;
}

void VideoPlayer::OnDestroy() { CloseDecoder(); }

void VideoPlayer::Present() {
    VideoFrame frame;
    // The microsecond absorbs rounding in the summed frame times: a picture due at 0.1 is still
    // taken at 0.0999995.
    if (!m_decoder->TakeDue(m_time + 1e-6, frame, &m_dropped)) return;
    if (!m_texture) m_texture = std::make_shared<Texture2D>("VideoTexture", m_decoder->Width(), m_decoder->Height());
    if (m_texture->SwapPixels32(frame.rgba)) m_texture->Apply();
    // What comes back is the texture's previous pixels (or the frame itself on a mismatch).
    if (frame.rgba.size() == static_cast<size_t>(m_decoder->Width()) * m_decoder->Height() * 4)
        m_decoder->Recycle(std::move(frame.rgba));
    m_frame = frame.index;
    ++m_presented;
}

void VideoPlayer::SoundTrack::MixInto(float* interleaved, int64_t frames, int channels, int sampleRate) {
    VideoPlayer& p = m_player;
    if (!p.m_decoder || p.m_state != State::ePlaying || !p.m_decoder->HasAudioTrack()) return;
    if (channels != p.m_decoder->AudioChannels() || sampleRate != p.m_decoder->AudioRate()) return;  // a new sink
    // The mix covers the frame the pictures have just moved on by: it ends at the playback time.
    const double span = static_cast<double>(frames) / sampleRate;
    // Small drift is tolerated so the sound runs on without skips or repeats. With 480 frames at
    // 48000 the span is 0.01: a cursor of 2.00 stays when m_time is 2.05, but at 2.50 it is 0.49
    // off and jumps to 2.49.
    if (std::fabs(cursor + span - p.m_time) > 0.1) cursor = std::max(0.0, p.m_time - span);  // a seek, a loop, a stall
    // Muting passes gain 0 instead of returning, so the decoder still forgets the sound gone by
    // and unmuting resumes in step.
    p.m_decoder->MixAudio(cursor, interleaved, frames, p.mute ? 0.0f : p.volume);
    cursor += span;
}

void VideoPlayer::Update() {
    if (!m_decoder) return;
    const auto decoderState = m_decoder->GetState();
    if (decoderState == VideoDecoder::State::eError) {
        m_error = m_decoder->GetError();
        Fail();
        return;
    }
    if (m_state == State::ePreparing) {
        if (decoderState != VideoDecoder::State::eReady) return;
        m_state = State::ePrepared;
        // The first picture stands in the target from the moment the clip is prepared.
        Present();
        if (m_bPlayWhenPrepared) {
            m_bPlayWhenPrepared = false;
            m_state = State::ePlaying;
        }
        // The clock starts with the next Update, so the frame time spent preparing is not counted
        // as playback.
        return;
    }
    if (m_state != State::ePlaying) return;
    m_time += Time::GetDeltaTime();
    m_decoder->SetClock(m_time);
    Present();
    // Both tests are needed: the queue is empty as soon as the last picture is taken, but that
    // picture must still stand for its own duration.
    if (m_decoder->IsDrained() && m_time >= m_decoder->EndTime()) {
        if (isLooping) {
            // Carries the overshoot into the next round: with an end of 10.0, a time of 10.012
            // continues at 0.012.
            m_time -= m_decoder->EndTime();
            if (m_time < 0) m_time = 0;
            m_decoder->Rewind();
            m_track.cursor = m_time;
            if (loopPointReached) loopPointReached(*this);
            return;
        }
        m_time = m_decoder->EndTime();
        m_state = State::eEnded;
        // Called last, with the state already ended, so a handler may call Play to start the clip
        // again.
        if (loopPointReached) loopPointReached(*this);
    }
}

}  // namespace engine::media
