// The committed script reference matches what the bindings register now.
#include <gtest/gtest.h>

#include <sstream>

#include "support/EngineFixture.h"
#include "support/ProcessRunner.h"

namespace {

const std::string kPack = KESTREL_BINARY_DIR "/apps/pack/kestrel-pack";

// The first line where the two texts differ, for the failure message.
std::string FirstDifference(const std::string& committed, const std::string& current) {
    std::istringstream a(committed), b(current);
    std::string la, lb;
    for (int n = 1;; ++n) {
        const bool ba = bool(std::getline(a, la)), bb = bool(std::getline(b, lb));
        if (!ba && !bb) return "(no line differs; line ends or the last newline do)";
        if (!ba || !bb || la != lb)
            return "line " + std::to_string(n) + ":\n  committed: " + (ba ? la : "<end>") + "\n  current:   " + (bb ? lb : "<end>");
    }
}

TEST(ScriptReference, CommittedFilesAreCurrent) {
    for (const auto& [file, args] : {std::pair<std::string, std::vector<std::string>>{"docs/scripting.md", {kPack, "api"}},
                                     {"docs/scripting.lua", {kPack, "api", "--lua"}}}) {
        auto r = kestrel::test::RunProcess(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string committed = kestrel::test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR "/") + file);
        EXPECT_TRUE(committed == r.output) << file << " is out of date with the bindings: run scripts/api and commit it.\n"
                                           << FirstDifference(committed, r.output);
    }
}

}  // namespace
