/*
 * Checks decoding, playback timing, mixing and spectrum reading of sounds. The decoding tests
 * synthesise tones with ffmpeg and judge the decoded samples by rate, channels, length and counted
 * pitch. The playback tests share a fixture whose source moves on when the engine ticks, so
 * expected positions follow from the number of ticks times the step. The mixing test swaps in a
 * capturing sink and compares its samples with sums worked out by hand. The spectrum tests need a
 * playing source that has been ticked far enough to fill a block, and the last of them hands its
 * blocks to a Python script for a second opinion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "engine/SceneObject.h"
#include "engine/media/AudioMixer.h"
#include "engine/media/AudioSource.h"
#include "engine/EngineTestSupport.h"
#include "support/EngineFixture.h"
#include "support/MediaFixtures.h"
#include "support/ProcessRunner.h"
#include "support/ShellFixture.h"

namespace kestrel {
namespace {

using engine::media::AudioClip;
using engine::media::AudioMixer;
using engine::media::AudioSource;
using engine::media::FFTWindow;
using engine::media::MediaSource;
using engine::media::NullAudioSink;

// ffmpeg's sine source makes one channel, and -ac spreads it over the number asked for. The codec
// must suit the extension in the name, since ffmpeg picks the container from that.
std::filesystem::path Tone(const std::string& name, int frequency, int rate, int channels, const std::string& codec,
                           double seconds = 1.0) {
    return test::MakeClip(name, {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                                     ":duration=" + std::to_string(seconds),
                                 "-ac", std::to_string(channels), "-c:a", codec});
}

// The frequency of the loudest sine in a clip's first channel, by counting rising zero crossings.
double ZeroCrossingFrequency(const AudioClip& clip) {
    // A crossing needs a sample strictly below zero followed by one at or above it, so a sample of
    // exactly zero is counted once, not twice. The loop starts at 1 because it looks back one
    // sample.
    int crossings = 0;
    for (int64_t i = 1; i < clip.GetSamples(); ++i)
        crossings += clip.Sample(i - 1, 0) < 0 && clip.Sample(i, 0) >= 0;
    // The count is divided by the decoded length, not the length asked for: 1000 crossings in 1.0
    // s read as 1000 Hz.
    return crossings / clip.GetLength();
}

TEST(AudioClipTest, DecodesTheCommonFormats) {
    struct Case {
        const char* file;
        const char* codec;
        int rate, channels;
        double lengthTolerance;  // MP3 and Vorbis pad their first and last blocks
    } cases[] = {
        {"tone.wav", "pcm_s16le", 44100, 1, 1e-9},
        {"tone_stereo.wav", "pcm_f32le", 22050, 2, 1e-9},
        {"tone.ogg", "libvorbis", 48000, 2, 0.06},
        {"tone.mp3", "libmp3lame", 44100, 2, 0.06},
        {"tone_mono.mp3", "libmp3lame", 22050, 1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = Tone(c.file, 1000, c.rate, c.channels, c.codec);
        std::string error;
        auto clip = AudioClip::LoadFile(path.string(), &error);
        // An assertion that ends the test, because the checks below dereference the clip.
        ASSERT_TRUE(clip) << error;
        EXPECT_EQ(clip->GetFrequency(), c.rate);
        EXPECT_EQ(clip->GetChannels(), c.channels);
        EXPECT_NEAR(clip->GetLength(), 1.0, c.lengthTolerance);
        EXPECT_NEAR(ZeroCrossingFrequency(*clip), 1000, 10);
        EXPECT_STREQ(clip->AssetTypeName(), "AudioClip");
    }
}

TEST(AudioClipTest, DecodesFromBytesInMemoryAndRefusesWhatIsNoSound) {
    auto path = Tone("mem.ogg", 500, 44100, 1, "libvorbis");
    auto bytes = engine::SharedBytes::FromString(test::ReadFileBytes(path));
    std::string error;
    auto clip = AudioClip::Load(MediaSource::FromBytes("music", bytes), &error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(clip->GetName(), "music");
    EXPECT_NEAR(ZeroCrossingFrequency(*clip), 500, 10);

    test::TempDir dir;
    test::WriteFileBytes(dir.path / "junk.mp3", std::string(5000, '\x5a'));
    // The last argument leaves out the sound track, which gives a valid media file that still has
    // nothing for an audio clip to decode.
    auto video = test::MakeCountingVideo("silent.mp4", 64, 64, 10, 5, false);
    struct Bad {
        MediaSource source;
        const char* why;
    } bad[] = {
        {MediaSource::FromFile((dir.path / "missing.ogg").string()), "cannot open"},
        {MediaSource::FromFile((dir.path / "junk.mp3").string()), ""},
        {MediaSource::FromBytes("half", bytes.Slice(0, 200)), ""},
        {MediaSource::FromFile(video.string()), "no audio stream"},
        {MediaSource{}, "no clip given"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.source.name);
        // Cleared for each case so that a message left by the previous one cannot satisfy the
        // searches below.
        error.clear();
        EXPECT_FALSE(AudioClip::Load(b.source, &error));
        EXPECT_NE(error.find("cannot decode audio clip " + b.source.name), std::string::npos) << error;
        EXPECT_NE(error.find(b.why), std::string::npos) << error;
    }
}

// Sources on the virtual clock: 50 frames a second, a clip of 1,000 frames a second whose
// samples count up, so positions are exact.
class AudioSourceTest : public test::EngineFixture {
protected:
    // The override replaces the base SetUp, so it has to call it, and does so before creating any
    // scene object.
    void SetUp() override {
        EngineFixture::SetUp();
        std::vector<float> ramp(1000);
        for (int i = 0; i < 1000; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i) / 1000;
        m_clip = AudioClip::Create("ramp", 1, 1000, ramp);
        m_object = engine::SceneObject::Create("Music");
        m_source = m_object->AddComponent<AudioSource>();
        // With this off, ticks alone do not start the sound, and each test decides at which frame
        // its time begins to count.
        m_source->playOnAwake = false;
        m_source->SetClip(m_clip);
    }
    // At normal time scale a tick moves the source 0.02 s, which is 20 samples of the ramp clip.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) E().Tick(0.02);
    }
    std::shared_ptr<AudioClip> m_clip;
    engine::Ref<engine::SceneObject> m_object;
    AudioSource* m_source = nullptr;
};

TEST_F(AudioSourceTest, PlayPauseStopAndSeekFollowTheGameClock) {
    m_source->Play();
    Frames(10);
    EXPECT_TRUE(m_source->IsPlaying());
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.2);
    EXPECT_EQ(m_source->GetTimeSamples(), 200);

    // The five paused frames pass 0.1 s of game time without moving the source. The five after
    // UnPause add 5 * 0.02 to the held 0.2, giving 0.3.
    m_source->Pause();
    Frames(5);
    EXPECT_TRUE(m_source->IsPaused());
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.2);
    m_source->UnPause();
    Frames(5);
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.3);

    // A stopped game clock holds the sound; a slowed one slows it.
    E().GetClock().SetTimeScale(0);
    Frames(5);
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.3);
    // Ten frames at half speed add 10 * 0.02 * 0.5 = 0.1 s.
    E().GetClock().SetTimeScale(0.5);
    Frames(10);
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.4);
    E().GetClock().SetTimeScale(1);

    // The seek shows at once, before a tick, and playing goes on from there: 0.75 + 5 * 0.02 =
    // 0.85.
    m_source->SetTime(0.75);
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.75);
    Frames(5);
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0.85);

    // Unlike Pause, Stop also rewinds, and later frames leave the time at zero.
    m_source->Stop();
    EXPECT_FALSE(m_source->IsPlaying());
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0);
    Frames(3);
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0);
}

TEST_F(AudioSourceTest, AClipEndsOrLoops) {
    m_source->Play();
    // Running off the end leaves the source as Stop does: not playing, and back at zero.
    Frames(55);  // 1.1 s of a 1 s clip
    EXPECT_FALSE(m_source->IsPlaying());
    EXPECT_DOUBLE_EQ(m_source->GetTime(), 0);

    m_source->loop = true;
    m_source->Play();
    Frames(65);  // 1.3 s
    EXPECT_TRUE(m_source->IsPlaying());
    EXPECT_NEAR(m_source->GetTime(), 0.3, 1e-9);
    m_source->SetTime(2.5);  // a looping source wraps a seek too
    EXPECT_NEAR(m_source->GetTime(), 0.5, 1e-9);
}

TEST_F(AudioSourceTest, TheMixerSumsSourcesWithTheirVolumeForExactlyTheGameTime) {
    // The mixer takes ownership through the unique_ptr. The raw pointer is kept for reading the
    // results and must be neither deleted here nor used once the mixer has another sink.
    auto* sink = new NullAudioSink(8000, 2);
    sink->bCapture = true;
    AudioMixer::Inst().SetSink(std::unique_ptr<NullAudioSink>(sink));
    // The clip runs at half the sink's rate, so the mixer has to resample it; a constant level
    // keeps the expected value independent of how it interpolates. One channel feeds both outputs
    // at 0.5 * 0.5 = 0.25.
    auto half = AudioClip::Create("half", 1, 4000, std::vector<float>(4000, 0.5f));
    // Interleaved left and right values, one second long. The test plays about a quarter of a
    // second, so neither clip reaches its end.
    auto lr = AudioClip::Create("lr", 2, 8000, [] {
        std::vector<float> v;
        for (int i = 0; i < 8000; ++i) v.insert(v.end(), {0.1f, -0.2f});
        return v;
    }());
    m_source->SetClip(half);
    m_source->volume = 0.5f;
    auto* second = engine::SceneObject::Create("Voice")->AddComponent<AudioSource>();
    second->playOnAwake = false;
    second->SetClip(lr);
    m_source->Play();
    second->Play();
    // Dropping the fraction every frame would give 7 * 266 = 1862 instead of 1866.
    for (int i = 0; i < 7; ++i) E().Tick(1.0 / 30);  // 266.67 output frames a frame: the remainder carries
    EXPECT_EQ(sink->FramesWritten(), 1866);        // floor(7 / 30 * 8000)
    ASSERT_EQ(sink->captured.size(), 2u * 1866);
    for (size_t i = 0; i < sink->captured.size(); i += 2) {
        ASSERT_NEAR(sink->captured[i], 0.25f + 0.1f, 1e-6) << i;
        ASSERT_NEAR(sink->captured[i + 1], 0.25f - 0.2f, 1e-6) << i;
    }
    second->mute = true;
    // Emptied so that index 1 below is the right channel of the first frame after muting. It rises
    // from 0.05 to 0.25 as the second clip's -0.2 goes away.
    sink->captured.clear();
    E().Tick(0.01);
    // 0.01 s is 80 output frames, and the two thirds of a frame carried from before are not enough
    // for one more.
    ASSERT_EQ(sink->captured.size(), 2u * 80);
    EXPECT_NEAR(sink->captured[1], 0.25f, 1e-6);
    // The peak dates from before the mute, so clearing the captured samples does not reset it.
    EXPECT_NEAR(sink->Peak(), 0.35f, 1e-6);
}

TEST_F(AudioSourceTest, SpectrumArgumentsAreCheckedAndAQuietSourceReadsZero) {
    test::LogCapture log;
    // The fill value shows whether a refused call wrote anything. The first call asks for 100
    // values, more than this buffer holds, so it must be refused before any write.
    std::vector<float> out(64, 7.0f);
    EXPECT_FALSE(m_source->GetSpectrumData(out.data(), 100, 0, FFTWindow::eHanning));
    EXPECT_FALSE(m_source->GetSpectrumData(out.data(), 32, 0, FFTWindow::eHanning));
    EXPECT_FALSE(m_source->GetSpectrumData(out, 2, FFTWindow::eHanning));
    EXPECT_FALSE(m_source->GetSpectrumData(out, 0, static_cast<FFTWindow>(6)));
    EXPECT_EQ(log.Count(engine::LogLevel::eError), 4);
    EXPECT_EQ(out, std::vector<float>(64, 7.0f));  // untouched
    // Channel 1 is accepted although the clip has one channel, so the channel limit does not come
    // from the clip. A stopped source succeeds and overwrites the whole buffer with zeros.
    EXPECT_TRUE(m_source->GetSpectrumData(out, 1, FFTWindow::eHanning));  // stopped
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
}

// A sine on a band's centre reads its amplitude in that band, whatever the window.
TEST_F(AudioSourceTest, ABandCentredSineReadsItsAmplitude) {
    const int rate = 8192, bands = 256, band = 40;  // band width rate / (2 * bands) = 16 Hz
    // The tone is 40 * 16 = 640 Hz, and a block of 2 * 256 samples holds exactly 40 cycles of it,
    // so even an unshaped block has no broken cycle to leak into other bands.
    std::vector<float> sine(static_cast<size_t>(rate));
    for (int i = 0; i < rate; ++i)
        sine[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * band * 16.0 * i / rate));
    m_source->SetClip(AudioClip::Create("sine", 1, rate, sine));
    m_source->Play();
    // 0.2 s is about 1638 samples in, more than the 512 of a block and far from the clip's end.
    Frames(10);
    for (int w = 0; w < engine::media::kFFTWindowCount; ++w) {
        SCOPED_TRACE(engine::media::FFTWindowName(static_cast<FFTWindow>(w)));
        std::vector<float> out(bands);
        ASSERT_TRUE(m_source->GetSpectrumData(out, 0, static_cast<FFTWindow>(w)));
        EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), band);
        EXPECT_NEAR(out[band], 0.5, 0.01);
    }
}

// A tone made by ffmpeg peaks in the band of its frequency for every window, and numpy's FFT of
// the same samples gives the same levels.
class SpectrumTest : public AudioSourceTest {};

// Each pair of clip and window adds one line to blocks.txt and one spectrum to ours, in the same
// order. The script's output is matched to ours by line number alone, so the two must grow
// together.
TEST_F(SpectrumTest, AToneFromFfmpegPeaksInItsBandAndNumpyAgrees) {
    struct Case {
        const char* file;
        const char* codec;
        int frequency, rate, bands;
    } cases[] = {
        {"sine1000.wav", "pcm_s16le", 1000, 44100, 1024},
        {"sine5000.mp3", "libmp3lame", 5000, 44100, 64},
        {"sine440.ogg", "libvorbis", 440, 48000, 512},
    };
    test::TempDir dir;
    std::ofstream blocks(dir.path / "blocks.txt");
    std::vector<std::vector<float>> ours;
    for (const Case& c : cases) {
        auto clip = AudioClip::LoadFile(Tone(c.file, c.frequency, c.rate, 1, c.codec).string());
        ASSERT_TRUE(clip);
        m_source->SetClip(clip);
        m_source->Play();
        Frames(25);  // half a second in: the block is all tone
        const double bandWidth = c.rate / (2.0 * c.bands);
        // For the MP3 case a band is 44100 / 128 = 344.53 Hz wide, and 5000 / 344.53 = 14.51
        // rounds to band 15. The WAV case gives 46.44, so band 46, and the Ogg case 9.39, so band
        // 9.
        const int expected = static_cast<int>(std::lround(c.frequency / bandWidth));
        std::vector<float> block(static_cast<size_t>(2 * c.bands));
        // The raw samples are taken at the same game time as the spectra below. A tick in between
        // would make the script transform different samples from ours.
        m_source->GetSpectrumBlock(block.data(), 2 * c.bands, 0);
        for (int w = 0; w < engine::media::kFFTWindowCount; ++w) {
            const auto window = static_cast<FFTWindow>(w);
            SCOPED_TRACE(std::string(c.file) + " " + engine::media::FFTWindowName(window));
            std::vector<float> out(static_cast<size_t>(c.bands));
            ASSERT_TRUE(m_source->GetSpectrumData(out, 0, window));
            const auto peak = std::max_element(out.begin(), out.end());
            EXPECT_EQ(peak - out.begin(), expected);
            // Bands well away from the tone are far below it (the rectangular window leaks most).
            EXPECT_LT(out[static_cast<size_t>(expected / 2)], 0.1 * *peak);
            // A line holds the window's name, the band count and then twice that many samples,
            // written with the stream's default six significant digits.
            blocks << engine::media::FFTWindowName(window) << ' ' << c.bands;
            for (float v : block) blocks << ' ' << v;
            blocks << '\n';
            ours.push_back(out);
        }
        // Stopping rewinds, so the next clip is also measured half a second in.
        m_source->Stop();
    }
    // Closing flushes the buffered text; without it the script could read a file cut short.
    blocks.close();
    const auto r = test::RunProcess({"/usr/bin/python3", KESTREL_SOURCE_DIR "/tests/engine/media/spectrum_reference.py",
                                     (dir.path / "blocks.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    size_t row = 0;
    double worst = 0;
    for (std::string line; std::getline(lines, line); ++row) {
        // Guards the indexing of ours against a script that prints too many lines.
        ASSERT_LT(row, ours.size());
        std::istringstream values(line);
        const float peak = *std::max_element(ours[row].begin(), ours[row].end());
        for (size_t k = 0; k < ours[row].size(); ++k) {
            double level = 0;
            ASSERT_TRUE(values >> level);
            // Single-precision FFT against double precision: within 1e-4 of the peak level.
            worst = std::max(worst, std::fabs(level - ours[row][k]) / peak);
        }
    }
    // Catches too few lines: with no output at all the loop would not run and worst would pass at
    // zero.
    EXPECT_EQ(row, ours.size());
    EXPECT_LT(worst, 1e-4);
}

}  // namespace
}  // namespace kestrel
