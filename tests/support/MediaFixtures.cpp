/*
 * Runs ffmpeg to make test clips in a temporary folder and hands each one out again by file name,
 * so a clip is encoded once per process. A video can carry its own frame number as eight black or
 * white blocks; drawing and reading use the same band and block sizes, height / 8 and width / 8,
 * so the two must change together.
 */
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>

#include "support/ProcessRunner.h"

namespace kestrel::test {

namespace fs = std::filesystem;

namespace {

struct ClipFolder {
    fs::path path;
    std::map<std::string, fs::path> made;
    std::mutex mutex;
    ClipFolder() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("kestrel-clips-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~ClipFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

ClipFolder& Folder() {
    static ClipFolder folder;
    return folder;
}

}  // namespace

// The lock is held while ffmpeg runs, so a second thread asking for the same name waits and gets
// the finished clip. The name alone is the key: the same name with other args returns the first
// clip. A failure is not remembered, so the next call tries again.
fs::path MakeClip(const std::string& name, const std::vector<std::string>& args) {
    ClipFolder& f = Folder();
    std::lock_guard lock(f.mutex);
    if (auto it = f.made.find(name); it != f.made.end()) return it->second;
    const fs::path out = f.path / name;
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    const ProcessResult r = RunProcess(argv);
    if (r.exitCode != 0 || !fs::exists(out)) {
        ADD_FAILURE() << "ffmpeg could not make " << name << ": " << r.output;
        return {};
    }
    f.made[name] = out;
    return out;
}

fs::path MakeCountingVideo(const std::string& name, int width, int height, int fps, int frames, bool bAudio) {
    const int band = height / 8;
    // For width 320 a block is 40 pixels: X = 85 lies in block 2, which tests the bit worth 4, so
    // frame 5 (1 + 4) has blocks 0 and 2 white.
    const int block = width / 8;
    // geq sets every plane from the frame number N inside the band and keeps the pattern below.
    const std::string bit = "bitand(N\\,pow(2\\,floor(X/" + std::to_string(block) + ")))";
    const std::string inBand = "lt(Y\\," + std::to_string(band) + ")";
    auto plane = [&](const char* p) {
        return std::string(p) + "='if(" + inBand + "\\,if(" + bit + "\\,255\\,0)\\," + p + "(X\\,Y))'";
    };
    const std::string video = "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                              ":rate=" + std::to_string(fps) + ",format=rgb24,geq=" + plane("r") + ":" + plane("g") +
                              ":" + plane("b") + ",format=yuv420p";
    std::vector<std::string> args = {"-f", "lavfi", "-i", video};
    if (bAudio) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "aac",
                                 "-b:a", "64k", "-shortest"});
    }
    args.insert(args.end(), {"-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-g",
                             std::to_string(fps), "-pix_fmt", "yuv420p"});
    return MakeClip(name, args);
}

// With height 240 the band is 30 rows and y = 240 - 1 - 15 = 224. Eight bits are read, so frame
// 256 reads as 0 again.
int ReadFrameNumber(const unsigned char* rgba, int width, int height) {
    const int band = height / 8, block = width / 8;
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        // The middle of block i, halfway down the band (the picture's top: the texture's last rows).
        const int x = i * block + block / 2, y = height - 1 - band / 2;
        const unsigned char* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
        const int level = (p[0] + p[1] + p[2]) / 3;
        if (level > 190)
            n |= 1 << i;
        else if (level > 64)
            return -1;
    }
    return n;
}

}  // namespace kestrel::test
