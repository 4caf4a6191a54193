#pragma once
#include <cstdint>
#include <string>

namespace kestrel::test {

// The first 33 bytes of a PNG file (signature and IHDR chunk) followed by `tail`: enough for
// the engine, which reads only the header.
std::string PngBytes(uint32_t width, uint32_t height, const std::string& tail = "IDAT...");

// A prefab document with one root object of that name and, when sprite is not empty, an image
// showing that sprite.
std::string PrefabJson(const std::string& rootName, const std::string& sprite = "");

}  // namespace kestrel::test

namespace kestrel::test {

// The smallest installed resource set a facade initialises from: the manifest bundle
// "StreamingAssets" + ext listing no bundles and an empty "AbAssetsId.txt", in dataPath.
void WriteMinimalResources(const std::string& dataPath, const std::string& ext);

}  // namespace kestrel::test
