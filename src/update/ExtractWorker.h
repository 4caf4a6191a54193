#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Routine.h"

namespace kestrel {

// The first-run extraction: copies the files of the package list ("files.txt" in the package's
// content root, one path per line) from the read-only package into the data root, once per
// installation, reporting on SwitchProgress (16): (1, 0.01) at the start, (1, i / n) before
// line i of n. Only mobile profiles outside the editor extract; on Android the package is the
// zip archive, read through "jar:file://...!/assets/".
//
// A file whose destination exists is never copied again, and every copy lands under its final
// name only once complete, so a run cut short (a crash, kill -9) is completed by the next one.
// The copies go in one batch, so the disk's latency is paid once rather than per file: every
// missing file is written to its partial name (as many per frame as fit in 8 ms), then all of
// them are flushed to disk by worker threads (128 files per frame, 32 at once), then renamed into place, and the folders
// flushed. A kill before the renames leaves partial files that the next start writes again.
// IsComplete tells the game manager whether every listed file is now in place; only then does it
// record the extraction as done.
class ExtractWorker : public engine::Behaviour {
    KESTREL_COMPONENT(ExtractWorker, engine::Behaviour)

public:
    static constexpr const char* LIST_NAME = "files.txt";

    engine::Routine Extract();

    // The data root (the persistent data directory + "/") and the package's content root.
    static std::string getDataPath();
    static std::string AppContentPath();

    // After Extract: every file of the list is in place (also true when there was nothing to
    // extract: a desktop or editor profile, no package list). Lines that could write outside
    // the data root are skipped with an error log and do not count.
    bool IsComplete() const { return m_bComplete; }
    int FailedCount() const { return m_failed; }

private:
    static constexpr std::chrono::milliseconds FRAME_BUDGET{8};
    static constexpr unsigned FLUSH_THREADS = 32;
    static constexpr size_t FLUSH_CHUNK = 128;

    // AtomicFile::FlushParts, a chunk per frame; errors: one per path, empty when flushed.
    engine::Routine FlushParts(const std::vector<std::string>& paths, std::vector<std::string>& errors);

    bool m_bComplete = false;
    int m_failed = 0;
};

}  // namespace kestrel
