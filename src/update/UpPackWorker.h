#pragma once
#include <string>

#include "engine/Routine.h"
#include "facades/LoadWorker.h"

namespace kestrel {

// A loading-screen form of extraction: wipes an application's data folder and copies every file
// of a list in the server's file-list format ("path|md5|size" per line; only the path is read)
// from a base address into it, showing "{0} / {1}" (the screen's tip 4) as it goes. On Android
// the base is read through the engine's web request (a "jar:file://" or http address), elsewhere
// it is a folder. The folder is wiped only when it lies strictly inside the data root, and list
// lines that would write outside it are skipped with an error log.
class UpPackWorker : public LoadWorker {
    KESTREL_COMPONENT(UpPackWorker, LoadWorker)

public:
    static constexpr int TIP_EXTRACT = 4;
    static constexpr const char* LIST_NAME = "files.txt";

    using LoadWorker::StartWork;
    engine::Routine StartWork(std::string dataPath, std::string baseUrl, ThreadManager* threadMgr) override;
    float GetProgress() override { return curProgress; }

    // True when dataPath names a folder strictly inside the data root (what may be wiped).
    static bool IsInsideDataRoot(const std::string& dataPath);

    std::string dataPath;
    std::string baseUrl;
    int totalLen = 0;
    int curLen = 0;
    float curProgress = 0;

private:
    engine::Routine Extraction();
    void Describe();
};

}  // namespace kestrel
