#include <gtest/gtest.h>

#include <cmath>

#include "engine/EngineTestSupport.h"
#include "engine/RenderTexture.h"
#include "engine/SceneObject.h"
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
