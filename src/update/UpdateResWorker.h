#pragma once
#include <string>

#include "engine/Behaviour.h"
#include "engine/Routine.h"
#include "facades/EventValue.h"
#include "update/FileUpdate.h"

namespace kestrel {

// Updates one game's files from inside the hall while the hall keeps running (Util.UpdateRes),
// with no loading screen and no retry dialog: everything is reported on UpdateRes (26), the
// game name first, as the scripts asked for it:
//   (name, 4, 1)  requested          (name, 4, 2)  the pass begins
//   (name, 2, done, total)  every 0.3 s for the worker's whole life (bytes, as floats)
//   (name, 1, 1)  no internet, or a download stalled
//   (name, 1, 2)  the internet answers but the update server does not
//   (name, 3, 1)  the file list (or a listed file) could not be loaded, stored or read
//   (name, 5, name)  every file is current and "md5.txt" written
//   (name, 6, 1)  the pass has ended (the last event); the worker removes itself a frame later
// Every pass ends with exactly one of 1, 3 or 5 and then 6. It downloads through the hall's
// ThreadManager, and waits for a download the hall's scripts started there (a LoadFile) to end
// before it starts its own, so that download keeps its reports.
class UpdateResWorker : public engine::Behaviour, public FileUpdate {
    KESTREL_COMPONENT(UpdateResWorker, engine::Behaviour)

public:
    enum Code { badNet = 1, progress = 2, badFile = 3, begin = 4, finish = 5, end = 6 };

    static constexpr double PROGRESS_SECONDS = 0.3;
    static constexpr float INTERNET_PROBE_LIMIT = 3;

    void Awake() override;
    void Update() override;
    void OnDestroy() override;

    void UpdateRes(const std::string& gameName);
    // Removes the worker now: nothing more is sent, its download is detached.
    void Cancel();
    float GetProgress();
    void LogLoadTip(const std::string& tip) {}

    const std::string& GameName() const { return gameName; }

private:
    engine::Routine Work();
    engine::Routine Pass();
    void Send(EventArgs args);
    void SendProgress();

    std::string gameName;
    double tick = 0;
    bool m_bCancelled = false;
    bool m_bEnded = false;
};

}  // namespace kestrel
