// libFuzzer target: the bundle reader, the manifest payload and the decoding of every asset.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/AssetBundle.h"
#include "engine/BundleFile.h"
#include "engine/Log.h"

// libFuzzer calls this once before the first input, so the log stays quiet for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Given the raw input directly, so the manifest decoder is reached even when the bytes are no
    // valid bundle.
    engine::ManifestData::Decode(bytes, nullptr);
    std::string error;
    auto bundle = engine::AssetBundle::LoadFromMemory(bytes, &error);
    if (!bundle) return 0;
    for (const auto& name : bundle->GetAllAssetNames()) {
        bundle->LoadAsset(name, engine::AssetTypes::Object());
        // Asks for a texture whatever the asset is, so mismatched types are tried too.
        bundle->LoadAsset(name, engine::AssetTypes::Texture2D());
    }
    bundle->Unload(true);
    return 0;
}
