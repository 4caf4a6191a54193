/*
 * Builds small inputs for resource tests: a PNG header, a prefab document and a minimal installed
 * resource set. The first two are returned as strings for the caller to store, and the last is
 * written to disk.
 */
#include "support/BundleFixtures.h"

namespace kestrel::test {

std::string PngBytes(uint32_t width, uint32_t height, const std::string& tail) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    // PNG stores numbers with the highest byte first: a width of 256 becomes 00 00 01 00.
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
    b += std::string("\x08\x06\0\0\0", 5);
    // The checksum field holds four zero bytes, so a decoder that verifies checksums would reject
    // this header.
    b += std::string(4, '\0');
    return b + tail;
}

std::string PrefabJson(const std::string& rootName, const std::string& sprite) {
    std::string components;
    // The texts are inserted without escaping, so names must contain no quotes or backslashes.
    if (!sprite.empty()) components = R"(, "components": [{"type": "Image", "properties": {"sprite": ")" + sprite + R"("}}])";
    return R"({"version": 1, "root": {"name": ")" + rootName + "\"" + components + "}}";
}

}  // namespace kestrel::test

#include "engine/BundleFile.h"
#include "support/EngineFixture.h"

namespace kestrel::test {

void WriteMinimalResources(const std::string& dataPath, const std::string& ext) {
    engine::BundleBuilder b;
    b.AddManifest("AssetBundleManifest", engine::ManifestData{});
    WriteFileBytes(dataPath + "/StreamingAssets" + ext, b.Build());
    WriteFileBytes(dataPath + "/AbAssetsId.txt", "");
}

}  // namespace kestrel::test
