#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/EngineTestSupport.h"
#include "engine/RenderTexture.h"
#include "engine/SceneObject.h"
#include "engine/media/AudioMixer.h"
#include "engine/media/AudioSource.h"
#include "engine/media/VideoPlayer.h"
#include "support/EngineFixture.h"
#include "support/MediaFixtures.h"

namespace kestrel {
namespace {

using engine::media::MediaSource;
using engine::media::VideoPlayer;

// A 2-second counting clip (25 pictures a second, 50 in all) played into a 1280 x 720 target on
// the virtual clock. Before each frame the test lets the decoder get ahead (in wall time), so
// what the frame shows depends on the game clock alone.
class VideoPlayerTest : public test::EngineFixture {
protected:
    static constexpr int kFps = 25, kFrames = 50;
    void SetUp() override {
        EngineFixture::SetUp();
        m_object = engine::SceneObject::Create("Video");
        m_player = m_object->AddComponent<VideoPlayer>();
        m_target = engine::RenderTexture::GetTemporary(1280, 720);
        m_player->targetTexture = m_target;
    }
    void TearDown() override {
        engine::RenderTexture::ReleaseTemporary(m_target);
        EngineFixture::TearDown();
    }
    void UseClip(bool bAudio) {
        m_player->SetUrl(test::MakeCountingVideo(bAudio ? "count_audio.mp4" : "count.mp4", 320, 180, kFps, kFrames, bAudio)
                             .string());
    }
    void Frame(double dt) {
        m_player->WaitForDecoder();
        E().Tick(dt);
    }
    void PrepareAndPlay() {
        m_player->Prepare();
        ASSERT_TRUE(m_player->WaitForDecoder());
        Frame(0.02);
        ASSERT_TRUE(m_player->IsPrepared());
        m_player->Play();
    }
    int Shown() const { return test::ReadFrameNumber(m_target->GetPixels32().data(), 1280, 720); }
    // The picture due at the player's time: the last whose time has come.
    int Due() const { return std::min(static_cast<int>(std::floor(m_player->GetTime() * kFps + 1e-4)), kFrames - 1); }

    engine::Ref<engine::SceneObject> m_object;
    VideoPlayer* m_player = nullptr;
    std::shared_ptr<engine::RenderTexture> m_target;
};

TEST_F(VideoPlayerTest, PicturesAppearInOrderAtTheirGameTimes) {
    for (bool bAudio : {false, true}) {
        SCOPED_TRACE(bAudio ? "with a sound track" : "without sound");
        UseClip(bAudio);
        int ended = 0;
        m_player->loopPointReached = [&](VideoPlayer&) { ++ended; };
        EXPECT_FALSE(m_player->IsPrepared());
        PrepareAndPlay();
        EXPECT_EQ(Shown(), 0);  // the first picture stands from the moment it is prepared
        EXPECT_EQ(m_player->HasAudioTrack(), bAudio);
        EXPECT_NEAR(m_player->GetLength(), 2.0, 0.05);
        EXPECT_DOUBLE_EQ(m_player->GetFrameRate(), kFps);
        EXPECT_EQ(m_player->GetWidth(), 320);
        int last = 0;
        for (int i = 0; i < 110 && !m_player->HasEnded(); ++i) {
            Frame(0.02);
            ASSERT_TRUE(m_player->IsPlaying() || m_player->HasEnded());
            ASSERT_EQ(Shown(), Due()) << "at " << m_player->GetTime() << " s";
            ASSERT_GE(Shown(), last);
            last = Shown();
        }
        EXPECT_TRUE(m_player->HasEnded());
        EXPECT_FALSE(m_player->IsPlaying());
        EXPECT_EQ(last, kFrames - 1);
        EXPECT_NEAR(m_player->GetTime(), 2.0, 1e-6);  // an ended clip keeps its end time
        EXPECT_EQ(m_player->PresentedFrames(), kFrames);
        EXPECT_EQ(m_player->DroppedFrames(), 0);
        EXPECT_EQ(ended, 1);
        E().RunFrames(5);
        EXPECT_NEAR(m_player->GetTime(), 2.0, 1e-6);
        m_player->Stop();
    }
}

TEST_F(VideoPlayerTest, LatePicturesAreDroppedAndCounted) {
    UseClip(false);
    PrepareAndPlay();
    int last = 0;
    while (!m_player->HasEnded()) {
        // Five pictures fall due each frame, more than the decoder's queue (four) holds: the
        // newest one decoded is shown, the older ones are passed over.
        Frame(0.2);
        ASSERT_LE(Shown(), Due());
        ASSERT_GT(Shown(), Due() - 5);
        ASSERT_GT(Shown(), last);
        last = Shown();
    }
    EXPECT_EQ(last, kFrames - 1);
    EXPECT_LE(m_player->PresentedFrames(), 1 + 11);  // the prepared picture and one a frame
    EXPECT_EQ(m_player->PresentedFrames() + m_player->DroppedFrames(), kFrames);
}

TEST_F(VideoPlayerTest, PauseHoldsTheClockAndLoopingStartsAgain) {
    UseClip(false);
    m_player->isLooping = true;
    PrepareAndPlay();
    for (int i = 0; i < 25; ++i) Frame(0.02);
    m_player->Pause();
    const int paused = Shown();
    for (int i = 0; i < 10; ++i) Frame(0.02);
    EXPECT_TRUE(m_player->IsPaused());
    EXPECT_NEAR(m_player->GetTime(), 0.5, 1e-9);
    EXPECT_EQ(Shown(), paused);
    m_player->Play();
    for (int i = 0; i < 100; ++i) Frame(0.02);  // 2.5 s played: half a second into the second round
    EXPECT_TRUE(m_player->IsPlaying());
    EXPECT_NEAR(m_player->GetTime(), 0.5, 1e-6);
    EXPECT_EQ(Shown(), Due());
}

// The clip's 440 Hz sound track plays through the mixer while the pictures run, stops with
// them when paused, and a clip without one adds nothing.
TEST_F(VideoPlayerTest, TheSoundTrackPlaysInStepWithThePictures) {
    for (bool bAudio : {true, false}) {
        SCOPED_TRACE(bAudio ? "with a sound track" : "without sound");
        auto* sink = new engine::media::NullAudioSink(48000, 2);
        sink->bCapture = true;
        engine::media::AudioMixer::Inst().SetSink(std::unique_ptr<engine::media::AudioSink>(sink));
        UseClip(bAudio);
        PrepareAndPlay();
        sink->captured.clear();
        for (int i = 0; i < 50; ++i) Frame(0.02);  // one second
        ASSERT_EQ(sink->captured.size(), 2u * 48000);
        // The left channel of the second half: a tone of 440 Hz at ffmpeg's level of 1/8.
        int crossings = 0;
        float peak = 0;
        for (size_t i = 24000; i < 48000; ++i) {
            const float a = sink->captured[2 * (i - 1)], b = sink->captured[2 * i];
            crossings += a < 0 && b >= 0;
            peak = std::max(peak, std::fabs(b));
        }
        if (bAudio) {
            EXPECT_NEAR(crossings * 2.0, 440, 6);
            EXPECT_NEAR(peak, 0.125f, 0.03f);
        } else {
            EXPECT_EQ(peak, 0.0f);
        }
        m_player->Pause();
        sink->captured.clear();
        for (int i = 0; i < 10; ++i) Frame(0.02);
        EXPECT_EQ(*std::max_element(sink->captured.begin(), sink->captured.end()), 0.0f);
        m_player->Stop();
    }
}

// A video beside two sounds, with frames that do not wait for the decoder (the decoding thread
// races the frame loop as in a host), then with frames that do: everything moves on together.
// This is the case the ThreadSanitizer build runs for the media module.
TEST_F(VideoPlayerTest, PlaysBesideTwoAudioSources) {
    UseClip(true);
    m_player->isLooping = true;
    std::vector<engine::media::AudioSource*> sources;
    for (int frequency : {440, 660}) {
        auto clip = engine::media::AudioClip::LoadFile(
            test::MakeClip("beside" + std::to_string(frequency) + ".ogg",
                           {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=1", "-c:a",
                            "libvorbis"})
                .string());
        ASSERT_TRUE(clip);
        auto* s = engine::SceneObject::Create("Sound" + std::to_string(frequency))->AddComponent<engine::media::AudioSource>();
        s->SetClip(clip);
        s->loop = true;
        sources.push_back(s);
    }
    m_player->Play();
    std::vector<float> bands(256);
    for (int i = 0; i < 150; ++i) {  // 3 s of game time in as little wall time as the frames take
        E().Tick(0.02);
        for (auto* s : sources) ASSERT_TRUE(s->GetSpectrumData(bands, 0, engine::media::FFTWindow::eHanning));
    }
    for (int i = 0; i < 50; ++i) Frame(0.02);
    EXPECT_TRUE(m_player->IsPlaying());
    EXPECT_GT(m_player->PresentedFrames(), 0);
    EXPECT_GE(Shown(), 0);
    for (auto* s : sources) EXPECT_TRUE(s->IsPlaying());
    auto& sink = static_cast<engine::media::NullAudioSink&>(engine::media::AudioMixer::Inst().GetSink());
    EXPECT_NEAR(static_cast<double>(sink.FramesWritten()), 4.0 * sink.SampleRate(), 1.0);
    EXPECT_GT(sink.Peak(), 0.2f);  // three tones of 1/8 each
}

TEST_F(VideoPlayerTest, AClipInMemoryPlaysLikeAFile) {
    auto path = test::MakeCountingVideo("count.mp4", 320, 180, kFps, kFrames, false);
    m_player->SetSource(MediaSource::FromBytes("intro", engine::SharedBytes::FromString(test::ReadFileBytes(path))));
    PrepareAndPlay();
    for (int i = 0; i < 30; ++i) Frame(0.02);
    EXPECT_EQ(Shown(), 15);
}

TEST_F(VideoPlayerTest, AClipThatCannotBePlayedEndsInAnErrorOnce) {
    test::TempDir dir;
    test::WriteFileBytes(dir.path / "junk.mp4", std::string(20000, '\x17'));
    auto tone = test::MakeClip("tone_only.ogg", {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "libvorbis"});
    struct Case {
        MediaSource source;
        const char* why;
    } cases[] = {
        {MediaSource::FromFile((dir.path / "missing.mp4").string()), "cannot open"},
        {MediaSource::FromFile((dir.path / "junk.mp4").string()), "cannot open"},
        {MediaSource::FromFile(tone.string()), "no video stream"},
        {MediaSource{}, "no clip set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test::LogCapture log;
        int errors = 0;
        std::string reported;
        m_player->SetSource(c.source);
        m_player->errorReceived = [&](VideoPlayer&, const std::string& why) {
            ++errors;
            reported = why;
        };
        m_player->Play();
        m_player->WaitForDecoder();
        E().RunFrames(3);
        EXPECT_TRUE(m_player->HasError());
        EXPECT_FALSE(m_player->IsPrepared());
        EXPECT_FALSE(m_player->IsPlaying());
        EXPECT_EQ(errors, 1);
        EXPECT_NE(reported.find(c.why), std::string::npos) << reported;
        EXPECT_EQ(log.Count(engine::LogLevel::eError), 1);
    }
}

}  // namespace
}  // namespace kestrel
