#include "update/ExtractWorker.h"

#include <algorithm>
#include <chrono>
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
    Log::Info("Extract--------3：" + std::to_string(count));
    // 1. Every missing file to its partial name, as many per frame as fit in FRAME_BUDGET.
    std::vector<std::string> written;
    auto frameStart = std::chrono::steady_clock::now();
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
        if (fs::exists(dest, ec)) continue;  // never overwritten, and costs no time

        Log::Info("do Extract--" + std::to_string(i) + ":" + dest);
        std::string bytes;
        co_await PackageFileCopy::Read(source, bAndroid, bytes, error);
        if (error.empty() && PackageFileCopy::CreateParent(dest, error)) AtomicFile::WritePart(dest, bytes, &error);
        if (!error.empty()) {
            // Nothing is installed: the next start tries this file again.
            Log::Error("Extract: " + error);
            ++m_failed;
        } else {
            written.push_back(dest);
        }
        if (std::chrono::steady_clock::now() - frameStart > FRAME_BUDGET) {
            co_await engine::NextFrame();
            frameStart = std::chrono::steady_clock::now();
        }
    }
    // 2. Their bytes to disk in one batch, on worker threads while the frames go on.
    Log::Info("Extract: " + std::to_string(written.size()) + " files written, flushing them");
    co_await engine::NextFrame();
    std::vector<std::string> flushErrors;
    co_await FlushParts(written, flushErrors);
    // 3. Only then under their final names, and the names to disk before the extraction may be
    // recorded as done.
    Log::Info("Extract: flushed, renaming " + std::to_string(written.size()) + " files");
    co_await engine::NextFrame();
    std::set<std::string> folders;
    for (size_t i = 0; i < written.size(); ++i) {
        if (flushErrors[i].empty() && AtomicFile::Install(written[i], &error)) {
            folders.insert(fs::path(written[i]).parent_path().string());
            continue;
        }
        Log::Error("Extract: " + (flushErrors[i].empty() ? error : flushErrors[i]));
        AtomicFile::Discard(written[i]);
        ++m_failed;
    }
    for (const std::string& folder : folders) {
        if (!AtomicFile::FlushFolder(folder, &error)) {
            Log::Error("Extract: " + error);
            ++m_failed;
        }
    }
    Log::Info("Extract: " + std::to_string(folders.size()) + " folders flushed");
    co_await engine::NextFrame();
    m_bComplete = m_failed == 0;
}

engine::Routine ExtractWorker::FlushParts(const std::vector<std::string>& paths, std::vector<std::string>& errors) {
    // A chunk per frame, its files side by side on worker threads: the frame waits for one
    // chunk's flushes (a few ms), never for the whole batch.
    errors.clear();
    for (size_t at = 0; at < paths.size(); at += FLUSH_CHUNK) {
        const std::vector<std::string> chunk(paths.begin() + at, paths.begin() + std::min(paths.size(), at + FLUSH_CHUNK));
        for (std::string& e : AtomicFile::FlushParts(chunk, FLUSH_THREADS)) errors.push_back(std::move(e));
        if (at + FLUSH_CHUNK < paths.size()) co_await engine::NextFrame();
    }
}

}  // namespace kestrel
