/*
 * Plays pure tones through a speaker and checks what BarVisulization makes of them: a level per
 * frequency band, then a height and a colour for the bar of that band. Each frame run by the
 * fixture makes the component read its source and write the scales of the bars, which hang under
 * the shared row object. Sprite bars take the lowest bands and image bars carry on from there. The
 * colour conversion needs no engine and is tested alone. The last test covers settings that cannot
 * be used as given and the messages they cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/Image.h"
#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"
#include "engine/media/AudioClip.h"
#include "engine/media/AudioSource.h"
#include "scene/BarVisulization.h"
#include "scripting/LuaTestSupport.h"

using namespace engine;
using kestrel::BarVisulization;
using kestrel::test::LogCapture;

namespace {

class BarVisulizationTest : public kestrel::test::EngineFixture {
protected:
    // A looping mono sine on the centre of band `band` of 64 at 44.1 kHz, playing.
    media::AudioSource* Tone(int band) {
        const int rate = 44100;
        // 64 bands span 0 to 22050 Hz, so band k lies at k · 44100 / 128. Band 20 gives 6890.625
        // Hz.
        const double freq = band * rate / 128.0;
        std::vector<float> samples(rate);
        // The amplitude of 0.5 is the level the tests later expect to find in the tone's own band.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * freq * double(i) / rate));
        auto o = SceneObject::Create("Speaker");
        auto* source = o->AddComponent<media::AudioSource>();
        source->SetClip(media::AudioClip::Create("tone", 1, rate, std::move(samples)));
        source->loop = true;
        source->Play();
        return source;
    }
    // Every bar gets the same odd scale of 7, so a bar the component has written to can be told
    // from one it has left alone, even when its level is close to 0.
    template <class T>
    std::vector<Ref<T>> Bars(const char* name, int n) {
        std::vector<Ref<T>> out;
        for (int i = 0; i < n; ++i) {
            auto o = SceneObject::Create(name + std::to_string(i), m_row.Get());
            o->GetTransform().localScale = {7, 7, 7};  // untouched bars keep this
            out.emplace_back(o->AddComponent<T>());
        }
        return out;
    }
    // Of equal maxima the first wins. An empty array would give 0, so its size has to be checked
    // separately.
    static int Highest(const std::vector<float>& levels) { return int(std::max_element(levels.begin(), levels.end()) - levels.begin()); }
    void SetUp() override {
        EngineFixture::SetUp();
        m_row = SceneObject::Create("Row");
    }
    Ref<SceneObject> m_row;
};

}  // namespace

TEST(HSVtoRGBTest, SectorsGreysAndWraps) {
    struct Case { float h, s, v, a; Color expect; };
    // The first two rows expect the extremes drawn in by 0.001: hue 0 counts as 0.001, saturation
    // and value 1 as 0.999. For the first row green is then 0.006 · 0.999² + 0.001 · 0.999, about
    // 0.007. A saturation of 0 skips this and gives the value unchanged in all three channels.
    const Case cases[] = {
        {0, 1, 1, 1, {0.999f, 0.006f * 0.999f * 0.999f + (1 - 0.999f) * 0.999f, (1 - 0.999f) * 0.999f, 1}},  // silent band: near red
        {0.5f, 1, 1, 1, {0.001f, 0.999f, 0.999f, 1}},
        {0.3f, 0, 0.4f, 0.5f, {0.4f, 0.4f, 0.4f, 0.5f}},  // grey
    };
    const Color red = BarVisulization::HSVtoRGB(0, 1, 1, 1);
    for (int k = 0; k < int(std::size(cases)); ++k) {
        const Case& c = cases[k];
        const Color got = BarVisulization::HSVtoRGB(c.h, c.s, c.v, c.a);
        EXPECT_NEAR(got.r, c.expect.r, 1e-5) << k;
        EXPECT_NEAR(got.g, c.expect.g, 1e-5) << k;
        EXPECT_NEAR(got.b, c.expect.b, 1e-5) << k;
        EXPECT_EQ(got.a, c.expect.a) << k;
    }
    // 1.25 and -0.25 are exact in binary, so one turn off or on lands on 0.25 and 0.75 without
    // rounding.
    EXPECT_EQ(BarVisulization::HSVtoRGB(1.25f, 1, 1, 1), BarVisulization::HSVtoRGB(0.25f, 1, 1, 1));
    EXPECT_EQ(BarVisulization::HSVtoRGB(-0.25f, 1, 1, 1), BarVisulization::HSVtoRGB(0.75f, 1, 1, 1));
    EXPECT_EQ(BarVisulization::HSVtoRGB(1, 1, 1, 1), BarVisulization::HSVtoRGB(0.999f, 1, 1, 1));  // 1 stays 1
    EXPECT_EQ(BarVisulization::HSVtoRGB(0.3f, 1, 2, 1), BarVisulization::HSVtoRGB(0.3f, 1, 1, 1));
    // Values without whole turns to take off end at once: as 0.
    for (float bad : {INFINITY, -INFINITY, NAN}) {
        EXPECT_EQ(BarVisulization::HSVtoRGB(bad, 1, 1, 1), red);
        EXPECT_EQ(BarVisulization::HSVtoRGB(0.3f, bad, 1, 0.2f), (Color{1, 1, 1, 0.2f}));  // saturation 0: the grey of v
    }
    // Floats near 1e30 lie much further than 1 apart, so taking off one turn at a time would never
    // change the number. The call has to return all the same; which colour comes out is left open.
    const Color huge = BarVisulization::HSVtoRGB(1e30f, 1, 1, 1);
    EXPECT_TRUE(std::isfinite(huge.r) && std::isfinite(huge.g) && std::isfinite(huge.b));
}

TEST_F(BarVisulizationTest, ImageBarsTakeOverAfterTheSpriteBars) {
    auto* bv = m_row->AddComponent<BarVisulization>();
    EXPECT_EQ(bv->GetMusicData(), nullptr);
    E().RunFrames(2);  // no source: nothing read
    EXPECT_EQ(bv->GetMusicData(), nullptr);

    const int band = 20;
    bv->SetAudio(Tone(band));
    // Ten sprite bars cover bands 0 to 9. An image bar is found by its band and not by its place
    // after the sprites, so images 0 to 9 stay untouched and image 10 is the first one drawn.
    bv->barsSprites = Bars<SpriteRenderer>("s", 10);
    bv->imgs = Bars<Image>("i", 64);
    bv->heighMultiplyer = 10;
    E().RunFrames(10);
    ASSERT_NE(bv->GetMusicData(), nullptr);
    const std::vector<float>& levels = *bv->GetMusicData();
    ASSERT_EQ(levels.size(), 64u);
    EXPECT_EQ(Highest(levels), band);
    EXPECT_NEAR(levels[size_t(band)], 0.5f, 0.05f);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bv->imgs[size_t(i)]->GetSceneObject().GetTransform().localScale, (Vector3{7, 7, 7})) << i;
        EXPECT_NEAR(bv->barsSprites[size_t(i)]->GetSceneObject().GetTransform().localScale.y, levels[size_t(i)] * 10, 1e-6);
    }
    for (int i = 10; i < 64; ++i) {
        const auto& bar = *bv->imgs[size_t(i)];
        EXPECT_NEAR(bar.GetSceneObject().GetTransform().localScale.y, levels[size_t(i)] * 10, 1e-6) << i;
        EXPECT_EQ(bar.color, BarVisulization::HSVtoRGB(levels[size_t(i)], 1, 1, 1)) << i;
    }

    // A missing sprite bar ends the sprite bars there: the image bars start at its band.
    bv->barsSprites[3] = nullptr;
    // Images 10 to 63 were scaled by the frames before. Setting them all back shows which ones the
    // next frame writes.
    for (auto& img : bv->imgs) img->GetSceneObject().GetTransform().localScale = {7, 7, 7};
    E().RunFrames(1);
    EXPECT_EQ(bv->imgs[2]->GetSceneObject().GetTransform().localScale, (Vector3{7, 7, 7}));
    EXPECT_NE(bv->imgs[3]->GetSceneObject().GetTransform().localScale, (Vector3{7, 7, 7}));
    // Without sprite bars the image bars start at band 0; bands past the array never draw.
    bv->barsSprites.clear();
    // Asking for 128 still leaves 64 levels, so of the 100 images those from 64 on have no level
    // to show.
    bv->sampleLen = 128;
    bv->imgs = Bars<Image>("more", 100);
    E().RunFrames(1);
    EXPECT_EQ(bv->GetMusicData()->size(), 64u);
    EXPECT_NE(bv->imgs[0]->GetSceneObject().GetTransform().localScale, (Vector3{7, 7, 7}));
    EXPECT_EQ(bv->imgs[64]->GetSceneObject().GetTransform().localScale, (Vector3{7, 7, 7}));
}

TEST_F(BarVisulizationTest, UnusableSettingsAreSaidOnce) {
    auto* bv = m_row->AddComponent<BarVisulization>();
    bv->SetAudio(Tone(5));
    // A length of 100 is refused outright: no levels are read, and the message comes once although
    // three frames run.
    bv->sampleLen = 100;
    LogCapture log;
    E().RunFrames(3);
    EXPECT_EQ(bv->GetMusicData(), nullptr);
    int said = 0;
    for (auto& [level, text] : log.lines) said += text.find("sampleLen 100") != std::string::npos;
    EXPECT_EQ(said, 1);
    bv->sampleLen = 64;
    // An unknown window type is reported too, but it does not stop the reading: the tone still
    // peaks in band 5.
    bv->sampleType = 9;
    E().RunFrames(3);
    ASSERT_NE(bv->GetMusicData(), nullptr);
    EXPECT_EQ(Highest(*bv->GetMusicData()), 5);
    EXPECT_TRUE(log.Contains("sampleType 9 is not a window", LogLevel::eError));
}
