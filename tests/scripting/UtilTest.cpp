// Util's conversions, bits, files and scene helpers, through the scripts where the binding
// decides something (overloads, conversions of script values).
#include "LuaTestSupport.h"

#include <filesystem>

#include "boot/ShellError.h"
#include "engine/AnimationClip.h"
#include "engine/RawImage.h"
#include "scripting/AnimLuaCb.h"
#include "scripting/Util.h"

namespace kestrel::test {

namespace fs = std::filesystem;

namespace {
class UtilTest : public LuaFixture {};
}  // namespace

// Ties go to the even neighbour: 2.5 gives 2 while 3.5 gives 4, and 0.125, which a double holds
// exactly, gives 0.12. 2.675 is no real tie, as the nearest double lies just below it, hence 2.67.
// Uid returns what follows the last underscore: the whole text when there is none, and an empty
// text when the underscore comes last.
TEST_F(UtilTest, ConversionsRoundTiesToEvenAndParseTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"Kestrel.Util.Int(2.5)", "2"},          {"Kestrel.Util.Int(3.5)", "4"},
        {"Kestrel.Util.Int(-2.5)", "-2"},        {"Kestrel.Util.Int(' -12 ')", "-12"},
        {"Kestrel.Util.Int(true)", "1"},         {"Kestrel.Util.Int(nil)", "0"},
        {"Kestrel.Util.Float(3.14159)", "3.14"}, {"Kestrel.Util.Float(3.14159) == 3.14", "true"},
        {"Kestrel.Util.Float('2.675')", "2.67"}, {"Kestrel.Util.Float(0.125)", "0.12"},
        {"Kestrel.Util.Long(2^40 + 0.5)", "1099511627776"},
        {"Kestrel.Util.Uid('room_12_345')", "345"}, {"Kestrel.Util.Uid('lobby')", "lobby"},
        {"Kestrel.Util.Uid('tail_')", ""},
    };
    for (auto& [expr, expect] : cases) EXPECT_EQ(Eval(expr), expect) << expr;
    // Int raises instead of truncating or wrapping: a text with a fraction, 2^31 (one above the
    // largest 32-bit value), a table and a text that is no number.
    for (const char* bad : {"Kestrel.Util.Int('3.5')", "Kestrel.Util.Int(2^31)", "Kestrel.Util.Int({})", "Kestrel.Util.Int('x')"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad), "<no error>") << bad;
    // The lowest 32-bit value is still in range, so the limits are not symmetric.
    EXPECT_EQ(Eval("Kestrel.Util.Int(-2^31)"), "-2147483648");
    // Random: the integer form excludes max, the float form includes both ends.
    Run("lo, hi, f = 99, -99, false "
        "for i = 1, 2000 do local r = Kestrel.Util.Random(0, 3) lo = math.min(lo, r) hi = math.max(hi, r) end "
        "for i = 1, 200 do local r = Kestrel.Util.Random(0.5, 1.5) if r < 0.5 or r > 1.5 or r ~= r then f = true end end");
    // After 2000 draws from three possible values, both 0 and 2 have practically surely appeared,
    // so a highest value of 2 shows that 3 is left out. The test r ~= r in the script is true only
    // for NaN.
    EXPECT_EQ(Eval("lo .. ',' .. hi .. ',' .. tostring(f)"), "0,2,false");
    // An empty range is no error: equal bounds give the bound itself, although the integer form
    // otherwise excludes max.
    EXPECT_EQ(Eval("Kestrel.Util.Random(5, 5)"), "5");
}

// The shift count is taken modulo 32: in IsBit(5, 34) it becomes 2, and 5 is binary 101, so the
// bit is set; BitRm(256, 36) shifts by 4 and gives 16. Right shifts keep the sign, so -8 becomes
// -4. IsBit answers false for bit 31 even when it is set, as in -1.
TEST_F(UtilTest, BitsAre32BitSignedWithShiftsModulo32) {
    struct Case { const char* expr; const char* expect; };
    const Case cases[] = {
        {"Kestrel.Util.IsBit(-1, 31)", "false"}, {"Kestrel.Util.IsBit(5, 2)", "true"},
        {"Kestrel.Util.IsBit(5, 1)", "false"},   {"Kestrel.Util.IsBit(5, 34)", "true"},
        {"Kestrel.Util.BitRm(-8, 1)", "-4"},     {"Kestrel.Util.BitRm(-1, 31)", "-1"},
        {"Kestrel.Util.BitLm(1, 31)", "-2147483648"}, {"Kestrel.Util.BitLm(3, 33)", "6"},
        {"Kestrel.Util.BitRm(256, 36)", "16"},
    };
    for (auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expect) << c.expr;
}

TEST_F(UtilTest, FilesAndSizesIn64Bits) {
    const fs::path dir = m_root / "files";
    // A missing path counts as size 0 and does not raise.
    EXPECT_EQ(Util::GetSize((dir / "missing").string()), 0);
    Util::MakeSureDir((dir / "a/b").string());
    Util::WriteAllText((dir / "a/one.txt").string(), "12345");
    // Two sparse files of 3 GiB: 6 GiB in all, beyond 32 bits and beyond a float's integers.
    for (const char* name : {"a/b/big1", "a/b/big2"}) {
        const fs::path p = dir / name;
        WriteFileBytes(p, "");
        // Growing the file by its length alone gives it 3221225472 bytes without writing them out.
        fs::resize_file(p, 3ull << 30);
    }
    // The total is 6442450949. A float of that size moves in steps of 512 and would lose the final
    // 5, and a 32-bit integer would wrap.
    EXPECT_EQ(Util::GetSize(dir.string()), int64_t(6ull << 30) + 5);
    EXPECT_EQ(Util::GetSize((dir / "a/one.txt").string()), 5);
    EXPECT_TRUE(Util::IsFileExist((dir / "a/one.txt").string()));
    EXPECT_FALSE(Util::IsFileExist((dir / "a").string()));

    Util::CopyFile((dir / "a/one.txt").string(), (dir / "two.txt").string());
    // Neither copying nor moving replaces an existing target. The refused move must also leave its
    // source in place, because the next step moves two.txt again.
    EXPECT_THROW(Util::CopyFile((dir / "a/one.txt").string(), (dir / "two.txt").string()), ShellError);
    EXPECT_THROW(Util::MoveFile((dir / "two.txt").string(), (dir / "a/one.txt").string()), ShellError);
    Util::MoveFile((dir / "two.txt").string(), (dir / "three.txt").string());
    EXPECT_EQ(ReadFileBytes(dir / "three.txt"), "12345");
    Util::DeleteFile((dir / "three.txt").string());
    Util::DeleteFile((dir / "three.txt").string());  // missing: no error
    EXPECT_FALSE(fs::exists(dir / "three.txt"));

    // GetFileText honours byte-order marks.
    const std::pair<std::string, std::string> texts[] = {
        {"\xEF\xBB\xBFok", "ok"},
        {std::string("\xFF\xFEo\0k\0", 6), "ok"},
        {std::string("\xFE\xFF\0o\0k", 6), "ok"},
        {"plain", "plain"},
    };
    // The marks select UTF-8, UTF-16 little-endian and UTF-16 big-endian, and the result is UTF-8
    // without the mark. The explicit length 6 in the table is needed because those texts contain
    // zero bytes, at which a plain C string would end.
    for (auto& [bytes, expect] : texts) {
        WriteFileBytes(dir / "t.txt", bytes);
        EXPECT_EQ(Util::GetFileText((dir / "t.txt").string()), expect);
    }
    // WriteAllBytes from the scripts takes a byte string; no temporary file is left behind.
    Run("Kestrel.Util.WriteAllBytes('" + (dir / "bin").string() + "', '\\0\\1\\2')");
    EXPECT_EQ(ReadFileBytes(dir / "bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(Util::DeleteDir(dir.string()));
    // The second call finds nothing to delete and reports that with false, without raising.
    EXPECT_FALSE(Util::DeleteDir(dir.string()));
}

TEST_F(UtilTest, SceneHelpers) {
    auto root = engine::SceneObject::Create("root");
    auto a = engine::SceneObject::Create("a", root.Get());
    auto b = engine::SceneObject::Create("b", a.Get());
    auto c = engine::SceneObject::Create("c", root.Get());
    // The tree is root with children a and c, and b below a. Child follows a path separated by
    // slashes, and one missing step gives null.
    EXPECT_EQ(Util::Child(root.Get(), "a/b"), b.Get());
    EXPECT_EQ(Util::Child(root.Get(), "a/x"), nullptr);
    EXPECT_EQ(Util::Peer(a.Get(), "c"), c.Get());
    // Peer searches below the object's parent. The root has none, so the result is null although a
    // is its own child.
    EXPECT_EQ(Util::Peer(root.Get(), "a"), nullptr);
    a->GetTransform().localPosition = {1, 2, 3};
    Util::RotLocalZto(a.Get(), 90);
    EXPECT_EQ(a->GetTransform().localEulerAngles, (engine::Vector3{0, 0, 90}));
    Util::NormalizeTrans(a.Get());
    EXPECT_EQ(a->GetTransform().localPosition, (engine::Vector3{}));
    Util::DestroyChilds(root.Get());
    EXPECT_EQ(root->GetChildCount(), 0u);  // detached at once
    // Destruction ends with the frame: the children leave the parent at once, but the handles a
    // and c turn false only after a frame has run.
    E().RunFrames(1);
    EXPECT_FALSE(a);
    EXPECT_FALSE(c);

    auto* raw = root->AddComponent<engine::RawImage>();
    // The offsets enter the rectangle with their signs turned: 0.25 becomes -0.25 and -0.5 becomes
    // 0.5, while the size stays 1 by 1.
    Util::SetRawImageUV(raw, 0.25f, -0.5f);
    EXPECT_EQ(raw->uvRect, (engine::Rect{-0.25f, 0.5f, 1, 1}));
}

TEST_F(UtilTest, AddAnimEventGivesTheClipAnEventThatAnimLuaCbTakes) {
    auto o = engine::SceneObject::Create("anim");
    o->AddComponent<AnimLuaCb>();
    auto* anim = o->AddComponent<engine::Animation>();
    lua::PushObject(m_vm->L(), anim);
    lua_setglobal(m_vm->L(), "anim");
    LogCapture log;
    Run("local clip = AnimationClip.New('walk', 1) "
        "Kestrel.Util.AddAnimEvent(clip, 'OnLuaAnimCb', 'step', 0.5) "
        "Kestrel.Util.AddAnimEvent(clip, 'OnNothing', 'x', 0.25) "
        "anim.clip = clip anim:Play()");
    // The event at 0.5 was added first yet stands at index 1, after the one at 0.25: the clip
    // keeps its events in order of time, not of insertion.
    ASSERT_EQ(anim->clip->GetEvents().size(), 2u);
    EXPECT_EQ(anim->clip->GetEvents()[1].stringParameter, "step");
    // Running 0.7 seconds passes both event times. An event without a receiver only logs a
    // warning, and the later one at 0.5 is still delivered to AnimLuaCb.
    E().RunSeconds(0.7);
    EXPECT_TRUE(log.Contains("AnimationEvent 'OnNothing' on 'anim' has no receiver", engine::LogLevel::eWarning));
    EXPECT_FALSE(log.Contains("AnimationEvent 'OnLuaAnimCb'", engine::LogLevel::eWarning));
    EXPECT_NE(ErrorOf("Kestrel.Util.AddAnimEvent(nil, 'OnLuaAnimCb', 'p', 0)").find("the clip is nil"), std::string::npos);
}

}  // namespace kestrel::test
