#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "boot/DeploymentSettings.h"

namespace engine {
class AssetBundle;
class AssetBundleCreateRequest;
}  // namespace engine

namespace kestrel {

// Undoes (and, being an involution, applies) the scramble of bundle files and script files:
// a position-dependent XOR whose key stream depends on a key table, four factors and the
// length of the data. Main thread only (the current set is process state).
class ResUtil {
public:
    // Scrambling switch of this installation; while false RedAb/RedAb2/RedAb3 hand bytes on
    // untouched. False until the boot routine installs the bundle set.
    static bool bWork;

    // The set Encypt/Encypt2 use: the deployment's initial set until InstallBootParameters.
    static const ScrambleSet& Current();

    // Called by the boot routine before the platform facade starts: installs the deployment's
    // bundle set (67-byte table) and sets bWork to AppConst.UpdateMode.
    static void InstallBootParameters(bool bUpdateMode);
    // Back to the initial state (initial set, bWork false). Tests, and a reloaded deployment.
    static void Reset();

    // Transform into a copy / in place with the current set, whatever bWork says.
    static std::string Encypt(std::string_view targetData);
    static void Encypt2(std::string& targetData);

    // If bWork: Encypt2(bytes). Then open the bytes as a bundle synchronously (null and an
    // error log when they do not form a bundle) / start opening them asynchronously. The bytes
    // are handed to the bundle: `bytes` is left empty.
    static std::shared_ptr<engine::AssetBundle> RedAb(std::string& bytes, std::string_view abName);
    static std::shared_ptr<engine::AssetBundleCreateRequest> RedAb3(std::string& bytes, std::string_view abName);
    // If bWork: Encypt2(bytes). Returns the same array.
    static std::string& RedAb2(std::string& bytes, std::string_view abName);

    // In place with the script-file set (DoFileByPath with AppConst.extLuaSec).
    static void _simpleEnc(std::string& targetData);

    // The transform itself with any valid set; n == 0 leaves data untouched.
    static void Apply(char* data, size_t n, const ScrambleSet& set);
    // The same from in to data (n bytes each; they may be the same array).
    static void ApplyTo(const char* in, char* data, size_t n, const ScrambleSet& set);
};

}  // namespace kestrel
