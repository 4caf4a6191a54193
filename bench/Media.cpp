// Audio and video costs:
//  - VideoDecodeConvert: decoding a 1280 x 720 H.264 clip and converting every picture to RGBA
//    on the decoder's thread, drained as fast as it comes (counter ms_per_frame), against
//    `ffmpeg -benchmark -i CLIP -f null -` on the same clip with the same thread count
//    (ffmpeg_ms_per_frame; vs_ffmpeg = ours / ffmpeg's, which decodes without converting).
//  - VideoPlayingFrame: the main thread's cost of one engine frame while a video plays (the
//    decoder is let ahead outside the timing, so the frame never finds the queue empty).
//  - SpectrumRead1024: one GetSpectrumData of 1,024 bands on a playing source.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "engine/RenderTexture.h"
#include "engine/SceneObject.h"
#include "engine/media/AudioSource.h"
#include "engine/media/VideoDecoder.h"
#include "engine/media/VideoPlayer.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::media;

constexpr int kClipFrames = 150;  // 5 s at 30 pictures a second

struct ClipFile {
    fs::path path = fs::temp_directory_path() / "kestrel-bench-720p.mp4";
    ClipFile() {
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
                                "-frames:v " + std::to_string(kClipFrames) +
                                " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path.string() + "'";
        if (std::system(cmd.c_str()) != 0) path.clear();
    }
    ~ClipFile() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

const fs::path& Clip() {
    static ClipFile clip;
    return clip.path;
}

int DecoderThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)); }

// ffmpeg's own wall time for decoding the clip ("bench: ... rtime=S s" on stderr).
double FfmpegSeconds() {
    const std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads " + std::to_string(DecoderThreads()) +
                            " -i '" + Clip().string() + "' -f null - 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return 0;
    char line[512];
    double rtime = 0;
    while (fgets(line, sizeof line, f)) {
        if (const char* at = std::strstr(line, "rtime=")) rtime = std::atof(at + 6);
    }
    pclose(f);
    return rtime;
}

void VideoDecodeConvert(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        VideoDecoder decoder(MediaSource::FromFile(Clip().string()), 1280, 720);
        VideoFrame frame;
        // Every queued picture is due at once: taking them frees the queue for the next ones.
        while (!decoder.IsDrained()) {
            if (decoder.TakeDue(1e9, frame, nullptr))
                decoder.Recycle(std::move(frame.rgba));
            else
                decoder.WaitAhead(1);
        }
        frames += decoder.Decoded();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double ffmpeg = 0;
    for (int i = 0; i < 3; ++i) ffmpeg += FfmpegSeconds();
    const double ours = seconds * 1000 / static_cast<double>(frames);
    const double theirs = ffmpeg / 3 * 1000 / kClipFrames;
    state.counters["ms_per_frame"] = ours;
    state.counters["ffmpeg_ms_per_frame"] = theirs;
    state.counters["vs_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(VideoDecodeConvert)->Unit(benchmark::kMillisecond)->Iterations(3);

void VideoPlayingFrame(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    engine::EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    engine::Engine engine(cfg);
    auto target = engine::RenderTexture::GetTemporary(1280, 720);
    auto* player = engine::SceneObject::Create("Video")->AddComponent<VideoPlayer>();
    player->targetTexture = target;
    player->isLooping = true;
    player->SetUrl(Clip().string());
    player->Play();
    player->WaitForDecoder();
    engine.Tick(1.0 / 30);
    for (auto _ : state) {
        state.PauseTiming();
        player->WaitForDecoder();
        state.ResumeTiming();
        engine.Tick(1.0 / 30);
    }
    state.counters["shown"] = static_cast<double>(player->PresentedFrames());
    state.counters["dropped"] = static_cast<double>(player->DroppedFrames());
    engine.Shutdown();
}
BENCHMARK(VideoPlayingFrame)->Unit(benchmark::kMicrosecond)->Iterations(600);

void SpectrumRead1024(benchmark::State& state) {
    engine::EngineConfig cfg;
    cfg.bVirtualRealTime = true;
    engine::Engine engine(cfg);
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2 * std::numbers::pi * 1000.0 * i / 48000) * 0.5f;
    auto* source = engine::SceneObject::Create("Music")->AddComponent<AudioSource>();
    source->SetClip(AudioClip::Create("tone", 1, 48000, tone));
    source->loop = true;
    source->Play();
    engine.RunFrames(10);
    std::vector<float> bands(1024);
    for (auto _ : state) {
        source->GetSpectrumData(bands, 0, FFTWindow::eBlackmanHarris);
        benchmark::DoNotOptimize(bands.data());
    }
    engine.Shutdown();
}
BENCHMARK(SpectrumRead1024)->Unit(benchmark::kMicrosecond);

}  // namespace
