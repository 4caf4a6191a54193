// The committed script reference matches what the bindings register now.
#include <gtest/gtest.h>

#include <sstream>

#include "lua/Lua.h"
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

// The annotation file is Lua an editor's language server (and Lua itself) can read.
TEST(ScriptReference, AnnotationsAreValidLua) {
    const std::string text = kestrel::test::ReadFileBytes(KESTREL_SOURCE_DIR "/docs/scripting.lua");
    lua_State* L = luaL_newstate();
    const int rc = luaL_loadbuffer(L, text.data(), text.size(), "=docs/scripting.lua");
    EXPECT_EQ(rc, 0) << (rc ? lua_tostring(L, -1) : "");
    if (rc == 0) {
        EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
        lua_getglobal(L, "Kestrel");
        lua_getfield(L, -1, "Util");
        EXPECT_TRUE(lua_istable(L, -1));
    }
    lua_close(L);
}

}  // namespace
