/*
 * Checks Util's MD5 functions against published digests and against the system's md5sum command,
 * then its clock and network queries. File digests go through a temporary folder: bytes are
 * written, md5sum gives the expected text, and Util::md5file must give the same. Failures must
 * arrive as ShellError with the exact path and cause. The network cases replace the engine's
 * reachability for a moment and restore it at the end.
 */
#include "scripting/Util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "boot/ShellError.h"
#include "engine/BlockReader.h"
#include "engine/NetworkReachability.h"
#include "support/EngineFixture.h"

using kestrel::Util;

namespace {

// md5sum prints the digest first, so the first 32 characters of its output are enough. The result
// is empty when the command cannot start and short when it fails, which is why the caller checks
// the length. The path stands in single quotes and must not contain one itself.
std::string Md5sum(const std::filesystem::path& p) {
    std::string cmd = "md5sum '" + p.string() + "'";
    FILE* f = popen(cmd.c_str(), "r");
    char buf[64] = {};
    size_t n = f ? fread(buf, 1, 32, f) : 0;
    if (f) pclose(f);
    return std::string(buf, n);
}

}  // namespace

TEST(UtilDigest, TextDigests) {
    EXPECT_EQ(Util::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Util::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Util::md5("\xE4\xB8\xAD"), "aed1dfbc31703955e64806b799b67645") << "UTF-8 bytes of a Chinese character";
}

TEST(UtilDigest, FileDigestsMatchMd5sum) {
    kestrel::test::TempDir dir;
    // The fixed seed gives the same bytes in each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    // Larger than the size read ahead on a second thread, and not a multiple of the read block.
    std::string big(engine::BlockReader::READ_AHEAD_SIZE + 6 * engine::BlockReader::BLOCK_SIZE + 3, '\0');
    for (auto& c : big) c = static_cast<char>(rng());
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty", ""}, {"one", "x"}, {"ten-mb", big}};
    for (const auto& c : cases) {
        auto p = dir.path / c.name;
        kestrel::test::WriteFileBytes(p, c.bytes);
        std::string expected = Md5sum(p);
        // Stops here if md5sum gave no digest, so that its failure is not mistaken for a wrong
        // result of md5file.
        ASSERT_EQ(expected.size(), 32u);
        EXPECT_EQ(Util::md5file(p.string()), expected) << c.name;
    }
}

TEST(UtilDigest, FileDigestFailuresRaise) {
    kestrel::test::TempDir dir;
    auto readOnly = dir.path / "ro";
    kestrel::test::WriteFileBytes(readOnly, "x");
    chmod(readOnly.c_str(), 0444);
    bool bRoot = geteuid() == 0;  // root opens read-only files for writing anyway
    struct Case {
        std::filesystem::path path;
        const char* cause;
    } cases[] = {{dir.path / "missing", "No such file or directory"}, {dir.path, "Is a directory"}};
    for (const auto& c : cases) {
        try {
            Util::md5file(c.path.string());
            ADD_FAILURE() << c.path;
        } catch (const kestrel::ShellError& e) {
            EXPECT_EQ(std::string(e.what()), "md5file() fail, error:cannot open '" + c.path.string() + "': " + c.cause);
        }
    }
    // md5file needs write access too: a file with mode 0444 must raise for an ordinary user.
    if (!bRoot) {
        EXPECT_THROW(Util::md5file(readOnly.string()), kestrel::ShellError);
    }
}

TEST(UtilDigest, TimeAndNetworkState) {
    double before = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    double t = Util::GetTime();
    // GetTime counts milliseconds since the system clock's epoch, so it must lie within one second
    // after the reading taken just before.
    EXPECT_GE(t, before);
    EXPECT_LT(t - before, 1000.0);

    using engine::NetworkReachability;
    struct Case {
        NetworkReachability r;
        bool bAvailable, bWifi;
    } cases[] = {
        {NetworkReachability::eNotReachable, false, false},
        {NetworkReachability::eReachableViaCarrierDataNetwork, true, false},
        {NetworkReachability::eReachableViaLocalAreaNetwork, true, true},
    };
    for (const auto& c : cases) {
        engine::Reachability::SetOverride(c.r);
        EXPECT_EQ(Util::NetAvailable(), c.bAvailable);
        EXPECT_EQ(Util::IsWifi(), c.bWifi);
    }
    // The override is static state that outlives the test; nullopt removes it for the tests that
    // follow.
    engine::Reachability::SetOverride(std::nullopt);
}
