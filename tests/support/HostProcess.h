#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::test {

// The built kestrel host started in the background with its output discarded:
// kestrel --package PACKAGE --data DATA --log-file LOG [extra...]; -1 when it cannot start.
pid_t SpawnHost(const std::filesystem::path& package, const std::filesystem::path& data, const std::filesystem::path& log,
                const std::vector<std::string>& extra = {});
// SIGKILL, then reaps it.
void KillHost(pid_t pid);
// Waits for it to end; its exit code, or -1 when a signal ended it.
int WaitHost(pid_t pid);
// Polls every 10 ms for up to the given wall time.
bool PollFor(const std::function<bool()>& done, double seconds);
// Starts the host, waits up to `seconds` of wall time for `until`, lets it run 200 ms more and
// kills it with SIGKILL; whether `until` was seen (false also when the host did not start).
bool RunHostUntilKilled(const std::filesystem::path& package, const std::filesystem::path& data,
                        const std::filesystem::path& log, const std::vector<std::string>& extra,
                        const std::function<bool()>& until, double seconds);

// An update ended exactly as the server lists it: folder holds every entry of listText with its
// digest (md5sum's own check), the list itself as "files.txt", "md5.txt" = MD5 of the list, and
// nothing else. scratch: a folder for md5sum's input.
void ExpectFolderIsTheList(const std::filesystem::path& folder, const std::string& listText,
                           const std::filesystem::path& scratch);

}  // namespace kestrel::test
