/*
 * Runs the real host program as a child process and checks the files an update leaves behind. A
 * test starts it, polls for a condition such as a file appearing, and then kills it or waits for
 * its exit code. A child that was started must end in KillHost or WaitHost, because these reap it.
 * Interrupted runs combine these steps, and the folder check compares the result on disk with the
 * server's list.
 */
#include "support/HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "scripting/Util.h"
#include "support/EngineFixture.h"
#include "update/FileList.h"

extern char** environ;

namespace kestrel::test {

pid_t SpawnHost(const std::filesystem::path& package, const std::filesystem::path& data, const std::filesystem::path& log,
                const std::vector<std::string>& extra) {
    std::string exe = std::string(KESTREL_BINARY_DIR) + "/apps/kestrel/kestrel";
    std::vector<std::string> args = {exe, "--package", package.string(), "--data", data.string(), "--log-file", log.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv only points into the strings of args, so args must stay alive and unchanged until the
    // spawn. The null pointer added next marks the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The pid must be that of a started child. The -1 that SpawnHost returns on failure would make
// kill signal every process the user may reach.
void KillHost(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int WaitHost(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PollFor(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline catches a condition that became true during the final
    // sleep, and makes a wait of 0 seconds still test once.
    return done();
}

bool RunHostUntilKilled(const std::filesystem::path& package, const std::filesystem::path& data,
                        const std::filesystem::path& log, const std::vector<std::string>& extra,
                        const std::function<bool()>& until, double seconds) {
    pid_t pid = SpawnHost(package, data, log, extra);
    // Leaves before KillHost can receive the -1 of a failed start.
    if (pid <= 0) return false;
    const bool bSeen = PollFor(until, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    KillHost(pid);
    return bSeen;
}

void ExpectFolderIsTheList(const std::filesystem::path& folder, const std::string& listText,
                           const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    EXPECT_EQ(ReadFileBytes(folder / "files.txt"), listText);
    EXPECT_EQ(ReadFileBytes(folder / "md5.txt"), Util::md5(listText));
    const FileList entries = FileList::Parse(listText);
    const fs::path sumsPath = scratch / "sums.txt";
    {
        // The inner block closes the stream, so the sums are on disk before md5sum reads them. Two
        // spaces between digest and path are the format its check mode expects.
        std::ofstream sums(sumsPath);
        for (const auto& e : entries.Entries()) sums << e.Md5() << "  " << e.Path() << "\n";
    }
    // The listed paths are relative, hence the change of directory. The path of the sums file must
    // therefore be absolute, and scratch must lie outside folder, or sums.txt would count as a
    // stray file.
    const std::string cmd = "cd '" + folder.string() + "' && md5sum --quiet -c '" + sumsPath.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    size_t count = 0;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), folder).generic_string();
        EXPECT_TRUE(entries.Find(rel) || rel == "files.txt" || rel == "md5.txt") << "stray file " << rel;
        ++count;
    }
    // The two extra files are files.txt and md5.txt: a list of 3 entries needs exactly 5 files.
    EXPECT_EQ(count, entries.Count() + 2);
}

}  // namespace kestrel::test
