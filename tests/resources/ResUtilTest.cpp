/*
 * Checks the XOR transform that ResUtil applies to bundles and scripts, and the settings that
 * supply its keys and factors. Pattern makes predictable input and Reference computes the expected
 * output step by step, so ResUtil's results can be compared byte for byte. The remaining tests
 * cover which key set is in force after a reset and after boot, and which JSON overrides may
 * replace a set. ResUtil and DeploymentSettings keep shared static state, so the fixture resets
 * both around each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "boot/DeploymentSettings.h"
#include "resources/ResUtil.h"

namespace kestrel {
namespace {

class ResUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentSettings::Reset();
        ResUtil::Reset();
    }
    void TearDown() override {
        DeploymentSettings::Reset();
        ResUtil::Reset();
    }
};

// Byte i is (i * 7 + 3) % 256, so the data starts 3, 10, 17. As 7 is odd, 256 consecutive bytes
// hold each value once, including those above 127 that would expose a sign error.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// A straightforward reading of the transform, kept apart from the optimised one.
std::string Reference(const std::string& in, const ScrambleSet& set) {
    std::string d = in;
    int n = static_cast<int>(d.size());
    if (n == 0) return d;
    // The last key index, not the key length. A one-byte key would make it 0 and the modulo below
    // would divide by zero.
    int m = static_cast<int>(set.key.size()) - 1;
    // Both offsets depend on the length alone. With key 01 02 ff, factors 1, 2, 3, 4 and n = 10: c
    // = 10 % 4 + 10 / 3 = 5 and start = 10 % 2 + 10 / 1 = 10, so pos = 10 % 2 = 0.
    int c = (n % set.factor4) + (n / set.factor3);
    int start = (n % set.factor2) + (n / set.factor1);
    int pos = start % m;
    for (int i = 0; i < n; ++i) {
        // The position moves before it is used. In the example above byte 0 takes key[1] and is
        // XORed with 5 + 2 + 0 = 7, byte 1 takes key[2] and gets (5 + 255 + 1) % 256 = 5, and byte
        // 2 wraps to key[0] and gets 5 + 1 + 2 = 8.
        pos = pos + 1;
        if (pos > m) pos = 0;
        d[i] = static_cast<char>(static_cast<unsigned char>(d[i]) ^
                                 ((c + static_cast<unsigned char>(set.key[pos]) + i) % 256));
    }
    return d;
}

TEST_F(ResUtilTest, TransformIsAnInvolutionAndMatchesTheReferenceForEverySet) {
    const auto& ds = DeploymentSettings::Get();
    for (const ScrambleSet* set : {&ds.bundleInitialScramble, &ds.bundleScramble, &ds.scriptScramble,
                                   &ds.keyFilePcScramble, &ds.keyFileIosScramble}) {
        // The key stream repeats after the least common multiple of the key length and 256. For a
        // 67-byte key that is 67 * 256 = 17152, so 70000 and 200003 run through several periods
        // and end inside one.
        for (size_t n : {1u, 2u, 51u, 67u, 300u, 4097u, 70000u, 200003u}) {  // large: the periodic path
            std::string src = Pattern(n);
            std::string d = src;
            ResUtil::Apply(d.data(), d.size(), *set);
            EXPECT_EQ(d, Reference(src, *set)) << "n=" << n;
            // On a very short input the few key stream bytes may happen to be zero and change
            // nothing, so a difference is demanded only for longer data.
            if (n > 8) {
                EXPECT_NE(d, src);
            }
            // The stream depends on length and set, not on content, so a second XOR cancels the
            // first.
            ResUtil::Apply(d.data(), d.size(), *set);
            EXPECT_EQ(d, src);
        }
    }
}

TEST_F(ResUtilTest, EncyptCopiesEncypt2WorksInPlaceAndEmptyStaysEmpty) {
    std::string src = Pattern(1000);
    std::string copy = ResUtil::Encypt(src);
    EXPECT_EQ(src, Pattern(1000));  // input untouched
    EXPECT_EQ(ResUtil::Encypt(copy), src);
    std::string inPlace = src;
    ResUtil::Encypt2(inPlace);
    EXPECT_EQ(inPlace, copy);
    ResUtil::Encypt2(inPlace);
    EXPECT_EQ(inPlace, src);

    EXPECT_EQ(ResUtil::Encypt(""), "");
    std::string empty;
    ResUtil::Encypt2(empty);
    ResUtil::_simpleEnc(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(ResUtilTest, KeyStreamDependsOnLengthAndAddsThePositionModulo256) {
    // A two-byte table of zeros isolates c + i: with n = 301, factors (1000, 1000, 1000, 1000)
    // give c = 301 and start = 301, so byte 300 is XORed with (301 + 0 + 300) % 256 = 89, and
    // the added index contributes 300 % 256 = 44 on top of c % 256 = 45.
    ScrambleSet set;
    set.key = std::string(2, '\0');
    set.factor1 = set.factor2 = set.factor3 = set.factor4 = 1000;
    // XOR with zero input leaves the key stream itself in the buffer.
    std::string zeros(301, '\0');
    ResUtil::Apply(zeros.data(), zeros.size(), set);
    EXPECT_EQ(static_cast<unsigned char>(zeros[300]), (45 + 44) % 256);
    EXPECT_EQ(static_cast<unsigned char>(zeros[0]), 45);

    // Same content, another length: another key stream.
    std::string a = ResUtil::Encypt(std::string(100, 'x'));
    std::string b = ResUtil::Encypt(std::string(101, 'x'));
    // The longer result is cut to 100 bytes; otherwise the different lengths alone would make this
    // pass.
    EXPECT_NE(a, b.substr(0, 100));
}

TEST_F(ResUtilTest, BootInstallsTheBundleSetAndTheSwitch) {
    EXPECT_FALSE(ResUtil::bWork);
    EXPECT_EQ(ResUtil::Current().key.size(), 51u);
    std::string bytes = Pattern(64);
    EXPECT_EQ(ResUtil::RedAb2(bytes, "x.abpack"), Pattern(64));  // bWork false: untouched

    ResUtil::InstallBootParameters(true);
    EXPECT_TRUE(ResUtil::bWork);
    EXPECT_EQ(ResUtil::Current().key.size(), 67u);
    // Reuses the bytes from the earlier call, which the switched-off path left as they were.
    EXPECT_EQ(ResUtil::RedAb2(bytes, "x.abpack"), Reference(Pattern(64), DeploymentSettings::Get().bundleScramble));

    ResUtil::InstallBootParameters(false);
    EXPECT_FALSE(ResUtil::bWork);
}

TEST_F(ResUtilTest, ScriptSetIsIndependentOfTheSwitch) {
    std::string s = Pattern(77);
    // The switch is still off after the reset and the current set is the 51-byte one, yet the
    // script set is applied.
    ResUtil::_simpleEnc(s);
    EXPECT_EQ(s, Reference(Pattern(77), DeploymentSettings::Get().scriptScramble));
    EXPECT_EQ(DeploymentSettings::Get().scriptScramble.key.size(), 40u);
}

TEST_F(ResUtilTest, DeploymentOverridesAreCheckedBeforeTheyReplaceASet) {
    auto& ds = DeploymentSettings::Get();
    ASSERT_TRUE(ds.ApplyJson(R"({"bundleScramble": {"key": "0102ff", "factors": [1, 2, 3, 4]}})"));
    EXPECT_EQ(ds.bundleScramble.key, std::string("\x01\x02\xff", 3));
    EXPECT_EQ(ds.bundleScramble.factor4, 4);

    // A copy, because ds refers to the live settings and a reference would compare them with
    // themselves.
    const ScrambleSet before = ds.scriptScramble;
    // The rejected values are those the transform cannot work with. All four factors are divisors,
    // so 0 is refused, and a single key byte would make the last index 0.
    for (const char* bad : {R"({"scriptScramble": {"key": "01", "factors": [1, 2, 3, 4]}})",      // one byte
                            R"({"scriptScramble": {"key": "0g02", "factors": [1, 2, 3, 4]}})",    // not hex
                            R"({"scriptScramble": {"key": "0102", "factors": [1, 0, 3, 4]}})",    // zero
                            R"({"scriptScramble": {"key": "0102", "factors": [1, 2, 3]}})",       // three
                            R"({"scriptScramble": "0102"})"}) {
        ds.ApplyJson(bad);
        EXPECT_EQ(ds.scriptScramble.key, before.key) << bad;
        EXPECT_EQ(ds.scriptScramble.factor2, before.factor2) << bad;
    }
}

}  // namespace
}  // namespace kestrel
