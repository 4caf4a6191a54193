#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace engine {
class Engine;
}

// kestrel --watch HALL_SOURCE: a hall run straight from its source folder, the inner loop of a
// hall author. The host publishes the folder with kestrel-pack into a work folder of its own,
// serves it there on a free loopback port, and boots a package of its own whose routes lead to
// that server. When a file under the folder changes, it publishes again and restarts the hall
// through the shell's own restart (as Util.Restart does), logging which file changed; the update
// pass then installs what changed and runs Main again. A publish that fails is logged and the
// running hall is left as it is.
class HallWatch {
public:
    ~HallWatch();

    // Publishes and serves the source and writes the package; false with the reason in error.
    bool Prepare(const std::filesystem::path& source, std::string& error);
    const std::filesystem::path& Package() const { return m_package; }
    // Looks for changes twice a second of real time, once per frame at most.
    void Attach(engine::Engine& engine);

private:
    using Snapshot = std::map<std::string, std::pair<uintmax_t, long long>>;  // file -> size, mtime
    Snapshot Scan() const;
    bool Publish(std::string& error);
    void Check();

    std::filesystem::path m_source, m_work, m_www, m_package, m_pack;
    std::string m_base, m_app;
    pid_t m_server = -1;
    Snapshot m_seen;
    std::chrono::steady_clock::time_point m_nextCheck{};
};
