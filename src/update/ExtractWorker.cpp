#include "update/ExtractWorker.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "update/AtomicFile.h"
#include "update/PackageFileCopy.h"
#include "update/SafePath.h"

namespace kestrel {

namespace fs = std::filesystem;
using engine::Log;

std::string ExtractWorker::getDataPath() { return engine::Application::GetPersistentDataPath() + "/"; }

std::string ExtractWorker::AppContentPath() { return AppFacade::GetPackageRootPath(); }

engine::Routine ExtractWorker::Extract() {
    m_bComplete = false;
    m_failed = 0;
    Log::Info("Extract--------1");
    const std::string dataRoot = getDataPath();
    const std::string contentRoot = AppContentPath();
    Log::Info("Extract--------2：" + contentRoot + "->" + dataRoot);
    const std::string listSource = contentRoot + LIST_NAME;
    const std::string listCopy = dataRoot + LIST_NAME;

    EventManager::Inst().Send(EEvent::SwitchProgress, EventArgs{1, 0.01});
    if (!engine::Application::IsMobilePlatform() || engine::Application::IsEditor()) {
        m_bComplete = true;  // nothing is packaged for extraction here
        co_return;
    }

    const bool bAndroid = engine::Application::GetPlatform() == engine::Platform::eAndroid;
    std::string listText, error;
    if (!bAndroid && !fs::exists(listSource)) {
        m_bComplete = true;
        co_return;
    }
    co_await PackageFileCopy::CopyKeep(listSource, listCopy, bAndroid, listText, error);
    if (!error.empty()) {
        // No list in the package (or none readable): there is nothing to extract.
        Log::Warning("Extract: no package list: " + error);
        m_bComplete = true;
        co_return;
    }
    if (bAndroid) {
        Log::Info("files：" + listText);
        co_await engine::NextFrame();
    }

    const std::vector<std::string> lines = PackageFileCopy::Lines(listText);
    const size_t count = lines.size();
    std::set<std::string> folders;  // where files were renamed into place
    Log::Info("Extract--------3：" + std::to_string(count));
    for (size_t i = 0; i < count; ++i) {
        const std::string& line = lines[i];
        Log::Info("file: " + line);
        EventManager::Inst().Send(EEvent::SwitchProgress, EventArgs{1, static_cast<float>(i) / static_cast<float>(count)});
        if (line.empty()) continue;
        std::string rel = line;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        std::string why;
        if (!SafePath::IsConfinedRelative(rel, &why)) {
            Log::Error("Extract: skipped package list line whose path " + why + ": " + line);
            continue;
        }
        const std::string source = contentRoot + line;
        const std::string dest = dataRoot + rel;
        Log::Info(source + "->" + dest);
        std::error_code ec;
        if (fs::exists(dest, ec)) continue;  // never overwritten, and costs no frame

        Log::Info("do Extract--" + std::to_string(i) + ":" + dest);
        const uint64_t frame = engine::Time::GetFrameCount();
        co_await PackageFileCopy::Copy(source, dest, bAndroid, error, false);
        if (!error.empty()) {
            // Nothing is written: the next start tries this file again.
            Log::Error("Extract: " + error);
            ++m_failed;
        } else {
            folders.insert(fs::path(dest).parent_path().string());
        }
        if (engine::Time::GetFrameCount() == frame) co_await engine::NextFrame();  // one file per frame
    }
    // The new names reach the disk before the extraction may be recorded as done.
    for (const std::string& folder : folders) {
        if (!AtomicFile::FlushFolder(folder, &error)) {
            Log::Error("Extract: " + error);
            ++m_failed;
        }
    }
    co_await engine::NextFrame();
    m_bComplete = m_failed == 0;
}

}  // namespace kestrel
