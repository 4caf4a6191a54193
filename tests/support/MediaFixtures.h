#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::test {

// Clips made at test time with the ffmpeg command, once per test process, in a folder removed
// at exit. Returns the clip's path; an empty path (and a test failure) when ffmpeg fails.
// name: the file name (its extension picks the container); args: ffmpeg's input and codec
// arguments, e.g. {"-f", "lavfi", "-i", "sine=frequency=1000:duration=1", "-c:a", "pcm_s16le"}.
std::filesystem::path MakeClip(const std::string& name, const std::vector<std::string>& args);

// A video test pattern (ffmpeg's testsrc) whose frame number is drawn as eight black or white
// blocks across the top band of the picture (bit i in block i, lowest bit left), so it survives
// lossy coding and reads back from any copy of the picture. width x height, fps frames per
// second, frames frames, H.264 in MP4; with a 440 Hz tone as sound track when bAudio.
std::filesystem::path MakeCountingVideo(const std::string& name, int width, int height, int fps, int frames,
                                        bool bAudio);
// The frame number a counting picture shows (RGBA, width x height, rows from the bottom as the
// engine's textures hold them, so the top band is in the last rows); -1 when a block is neither
// clearly black nor clearly white.
int ReadFrameNumber(const unsigned char* rgba, int width, int height);

}  // namespace kestrel::test
