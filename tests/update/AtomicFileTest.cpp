/*
 * Puts one table of size and digest expectations through AtomicFile and checks the result, the
 * error text and what is left on disk. Each row starts with an installed file and a partial file
 * waiting beside it, so that a refused commit has something to preserve. The same row then goes
 * through Write, which makes its own partial file from the bytes.
 */
#include "update/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "scripting/Util.h"
#include "support/EngineFixture.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Commit holds the partial file against what its list entry promises: a file that does not
// match is discarded and the installed one stays as it was.
TEST(AtomicFileTest, CommitInstallsOnlyWhatMatchesItsEntry) {
    // The folder name is fixed, so whatever a run that stopped early left there has to go first.
    const fs::path dir = fs::path(::testing::TempDir()) / "atomic_commit";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "f.bin").string();
    const std::string body = "the listed bytes";
    std::string upper = Util::md5(body);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        // A size of -1 turns the size check off, which lets the digest rows test the digest alone.
        ExpectedFile expect;
        bool ok;
        std::string because;  // part of the error text
    } cases[] = {
        {"nothing expected", {}, true, ""},
        {"size and digest", {static_cast<int64_t>(body.size()), Util::md5(body)}, true, ""},
        {"digest in upper case", {-1, upper}, true, ""},
        {"size only", {static_cast<int64_t>(body.size()), ""}, true, ""},
        {"other size", {static_cast<int64_t>(body.size()) + 1, Util::md5(body)}, false, "16 bytes instead of the listed 17"},
        {"other digest", {-1, Util::md5("other")}, false,
         ("MD5 " + Util::md5(body) + " instead of the listed " + Util::md5("other"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written again for each row, because the row before has replaced or
        // removed them.
        WriteFileBytes(target, "installed before");
        WriteFileBytes(AtomicFile::PartPath(target), body);
        std::string error;
        EXPECT_EQ(AtomicFile::Commit(target, &error, c.expect), c.ok) << error;
        EXPECT_FALSE(fs::exists(AtomicFile::PartPath(target)));
        EXPECT_EQ(ReadFileBytes(target), c.ok ? body : "installed before");
        if (!c.ok) {
            EXPECT_NE(error.find(target + " does not match its list entry: "), std::string::npos) << error;
            EXPECT_NE(error.find(c.because), std::string::npos) << error;
        }
        // Write takes the same way.
        std::string writeError;
        EXPECT_EQ(AtomicFile::Write(target, body, &writeError, c.expect), c.ok) << writeError;
        EXPECT_FALSE(fs::exists(AtomicFile::PartPath(target)));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrel::test
