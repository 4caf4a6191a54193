// The kestrel host boots a hall (published and served on loopback) whose script plays a tone
// made here with ffmpeg into an audio source watched by a BarVisulization row of 8 sprite bars
// and 56 image bars; the hall logs the band of the highest bar, which must be the tone's band.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/EngineFixture.h"
#include "support/LoopbackHall.h"
#include "support/ProcessRunner.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

const std::string kHost = std::string(KESTREL_BINARY_DIR) + "/apps/kestrel/kestrel";

TEST(SpectrumHall, TheHighestBarIsTheTonesBand) {
    // Band k of 64 at 44.1 kHz is centred on k × 44100 / 128 Hz; one on a sprite bar, one on an
    // image bar.
    for (int band : {5, 41}) {
        test::TempDir t;
        const fs::path tone = t.path / "tone.wav";
        const std::string freq = std::to_string(band * 44100.0 / 128);
        auto made = test::RunProcess({"/usr/bin/env", "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=" + freq + ":sample_rate=44100:duration=3", "-ac", "1", tone.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::string main = test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/tests/scene/spectrum_hall/Main.lua");
        main.replace(main.find("@TONE@"), 6, tone.string());
        test::LoopbackHall hall(t.path, main);
        ASSERT_TRUE(hall.error.empty()) << hall.error;

        test::BackgroundProcess host({kHost, "--package", hall.package.string(), "--data", (t.path / "data").string(), "--fast",
                                      "--run-for", "30", "--log-file", (t.path / "kestrel.log").string()});
        std::string log;
        for (std::string line; !(line = host.ReadLine(60)).empty();) log += line + "\n";
        EXPECT_EQ(host.Stop(), 0) << log;
        EXPECT_EQ(log.find("spectrum-hall: FAILED"), std::string::npos) << log;
        EXPECT_NE(log.find("spectrum-hall: tone of 3.0 s at 44100 Hz, 1 channel(s)"), std::string::npos) << log;
        EXPECT_NE(log.find("spectrum-hall: bands 64, highest bar " + std::to_string(band) + " "), std::string::npos) << log;
        EXPECT_NE(log.find("spectrum-hall: done, quitting with 0"), std::string::npos) << log;
        if (std::getenv("SPECTRUM_HALL_SHOW")) std::fputs(log.c_str(), stderr);
    }
}

}  // namespace
}  // namespace kestrel
