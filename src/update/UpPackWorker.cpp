/*
 * Rebuilds a folder below the data root from the files named in a list at a base address.
 * StartWork resets the counters, waits for Extraction and then destroys the component, even when
 * the extraction gave up early. Extraction checks and wipes the folder, stores the list, then
 * copies one line at a time while curLen and totalLen feed the text and the progress. Names are
 * appended to both addresses by plain concatenation, so each must already end with a separator.
 */
#include "update/UpPackWorker.h"

#include <filesystem>

#include "boot/StringFormat.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "facades/AppFacade.h"
#include "ui/LoadingUI.h"
#include "update/PackageFileCopy.h"
#include "update/SafePath.h"

namespace kestrel {

namespace fs = std::filesystem;
using engine::Log;

// Compares normalized path text without touching the disk, so the folder need not exist yet. With
// root /d/root, the path /d/root/x/../../y normalizes to /d/y and its relative form "../y" leads
// outside.
bool UpPackWorker::IsInsideDataRoot(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    const fs::path root = fs::path(AppFacade::GetDataRootPath()).lexically_normal();
    const fs::path target = fs::path(path).lexically_normal();
    if (!target.is_absolute() || !root.is_absolute()) return false;
    const fs::path rel = target.lexically_relative(root);
    return !rel.empty() && SafePath::IsConfinedRelative(rel.generic_string());
}

engine::Routine UpPackWorker::StartWork(std::string dataPathIn, std::string baseUrlIn, ThreadManager*) {
    dataPath = std::move(dataPathIn);
    baseUrl = std::move(baseUrlIn);
    curProgress = 0;
    totalLen = 0;
    curLen = 0;
    describeText = "";
    ShowUI();
    co_await Extraction();
    engine::Destroy(this);
}

void UpPackWorker::Describe() {
    const std::string tip = loadingUI ? loadingUI->GetTip(TIP_EXTRACT) : std::string();
    describeText = StringFormat::Format(LoadingUI::IsNoTip(tip) ? "{0} / {1}" : tip,
                                        {static_cast<int64_t>(curLen), static_cast<int64_t>(totalLen)});
}

engine::Routine UpPackWorker::Extraction() {
    const std::string& sourceRoot = baseUrl;
    if (!IsInsideDataRoot(dataPath)) {
        // Wiping is only ever done to an application's own folder below the data root.
        Log::Error("UpPackWorker: refused to wipe " + dataPath + ": not a folder inside the data root " +
                   AppFacade::GetDataRootPath());
        co_return;
    }
    std::error_code ec;
    fs::remove_all(dataPath, ec);
    // A failed wipe is only logged; the extraction goes on over whatever is left.
    if (ec) Log::Error("UpPackWorker: cannot delete " + dataPath + ": " + ec.message());
    fs::create_directories(dataPath, ec);

    const bool bAndroid = engine::Application::GetPlatform() == engine::Platform::eAndroid;
    std::string listText, error;
    co_await PackageFileCopy::CopyKeep(sourceRoot + LIST_NAME, dataPath + LIST_NAME, bAndroid, listText, error);
    if (!error.empty()) {
        Log::Error("UpPackWorker: " + error);
        co_return;
    }
    if (bAndroid) co_await engine::NextFrame();
    co_await engine::WaitForEndOfFrame();

    const std::vector<std::string> lines = PackageFileCopy::Lines(listText);
    // Counts skipped lines too, because the loop advances curLen for them as well; otherwise the
    // count could not reach the total.
    totalLen = static_cast<int>(lines.size());
    Describe();
    for (const std::string& line : lines) {
        // A line without '|' is taken whole, since substr accepts npos as its length.
        const std::string field0 = line.substr(0, line.find('|'));
        std::string why;
        if (!SafePath::IsConfinedRelative(field0, &why)) {
            if (!field0.empty()) Log::Error("UpPackWorker: skipped list line whose path " + why + ": " + field0);
        } else {
            const std::string dest = dataPath + field0;
            co_await PackageFileCopy::Copy(sourceRoot + field0, dest, bAndroid, error);
            // One failed copy does not end the extraction, and the line still counts as handled.
            if (!error.empty()) Log::Error("UpPackWorker: " + error);
            if (bAndroid) co_await engine::NextFrame();
        }
        co_await engine::WaitForEndOfFrame();
        ++curLen;
        curProgress = totalLen > 0 ? static_cast<float>(curLen) / static_cast<float>(totalLen) : 1.0f;
        Describe();
    }
    co_await engine::WaitForSeconds(0.1);
    // An empty list never enters the loop, so this line is what completes its progress.
    curProgress = 1;
}

}  // namespace kestrel
