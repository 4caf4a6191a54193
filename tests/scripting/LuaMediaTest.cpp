/*
 * Drives audio clips and sources from Lua, from loading a file to reading a spectrum. A generated
 * tone's path goes to Lua as a global, one script starts playback, the engine advances by frames,
 * and a second script inspects the same source. PATH and SRC are globals because a chunk's locals
 * end with it. The log is checked last, once both scripts have caused their errors.
 */
#include <gtest/gtest.h>

#include "scripting/LuaTestSupport.h"
#include "support/MediaFixtures.h"

namespace kestrel {
namespace {

using LuaMedia = test::LuaFixture;

// A script loads a clip, plays it on a source it adds by name, and reads the spectrum that
// spectrum bars read; bad input comes back as nil with the reason logged.
TEST_F(LuaMedia, ScriptsPlayAClipAndReadItsSpectrum) {
    const auto wav = test::MakeClip("lua_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2",
                                                     "-c:a", "pcm_s16le"});
    engine::SceneObject::Create("Speaker");
    // Capture begins before the scripts run, since they cause the errors checked at the end.
    test::LogCapture log;
    Run("PATH = [[" + wav.string() + "]]");
    Run(R"LUA(
        local clip = AudioClip.Load(PATH)
        assert(clip.frequency == 44100 and clip.channels == 1 and math.abs(clip.length - 2) < 1e-6)
        SRC = SceneObject.Find("Speaker"):AddComponent("AudioSource")
        SRC.playOnAwake = false
        SRC.clip = clip
        SRC.loop = true
        SRC.volume = 0.5
        SRC:Play()
        assert(SRC.isPlaying and SRC.time == 0)
        assert(AudioClip.Load(PATH .. ".missing") == nil)
        assert(AudioClip.FromBytes("junk", "not a sound") == nil)
    )LUA");
    E().RunFrames(15);  // half a second
    // 1,024 bands share the 22,050 Hz below half the sample rate, about 21.53 Hz each; 1,000 /
    // 21.53 is 46.4, so the peak is band 46, index 47 in Lua. Seeking to 1.25 s gives 1.25 *
    // 44,100 = sample 55,125.
    Run(R"LUA(
        assert(math.abs(SRC.time - 0.5) < 1e-3, SRC.time)
        local bands = SRC:GetSpectrumData(1024, 0, 5)
        assert(#bands == 1024)
        local peak = 1
        for i = 2, #bands do if bands[i] > bands[peak] then peak = i end end
        assert(peak == 47, peak)                      -- band 46: 1,000 Hz in bands of 21.5 Hz
        assert(SRC:GetSpectrumData(100, 0, 5) == nil)  -- not a power of two
        SRC:Pause()
        assert(not SRC.isPlaying and SRC:GetSpectrumData(64, 1, 0)[1] == 0)
        SRC.time = 1.25
        assert(math.abs(SRC.time - 1.25) < 1e-4 and SRC.timeSamples == 55125)
    )LUA");
    EXPECT_TRUE(log.Contains("AudioClip.Load " + wav.string() + ".missing: cannot decode audio clip", engine::LogLevel::eError));
    EXPECT_TRUE(log.Contains("AudioClip.FromBytes junk: cannot decode audio clip junk", engine::LogLevel::eError));
    EXPECT_TRUE(log.Contains("GetSpectrumData: the length of the array", engine::LogLevel::eError));
}

}  // namespace
}  // namespace kestrel
