/*
 * Tests that a signed file list is refused when its role, app, expiry, version or signing key is
 * not the expected one. Each check signs a list with freshly generated keys, hands list and
 * envelope over with an expectation, and looks at the error text, where an empty text means
 * accepted. An accepted version can then be remembered in a store file, and later checks against
 * that store are measured by it. Trusted keys, clock-skew allowance and version floor come from
 * process-wide settings, so a test sets them before it checks.
 */
#include "update/ListSignatureCheck.h"

#include <gtest/gtest.h>

#include "boot/DeploymentSettings.h"
#include "boot/TextUtil.h"
#include "support/EngineFixture.h"
#include "update/DeploymentSignature.h"

namespace kestrel::test {
namespace {

// A fixed clock handed to the checks, so that expiry results do not depend on the day the tests
// run.
constexpr int64_t NOW = 1798347815;  // 2026-12-27T05:03:35Z

class ListSignatureCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings outlive a single test, so they are reset both here and in TearDown;
        // otherwise a floor or key set by one test would change the results of the next.
        DeploymentSettings::Reset();
        key = *DeploymentSignature::Generate();
        other = *DeploymentSignature::Generate();
        auto& s = DeploymentSettings::Get();
        s.bSignedLists = true;
        // Only key is trusted at the start. A signature by other is unknown until a test adds its
        // public half.
        s.publicKeys = {EncodeKey(key)};
        store = (dir.path / "files.txt.version").string();
    }
    void TearDown() override { DeploymentSettings::Reset(); }
    static std::string EncodeKey(const DeploymentSignature::KeyPair& k) { return DeploymentSignature::FormatKey(k.publicKey); }

    ListSignatureCheck::Expectation Hall() const { return {"hall", "myplat", store}; }
    // Reads the settings anew on each call, so a change to publicKeys takes effect with the next
    // check.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        EXPECT_TRUE(ListSignatureCheck::TrustedKeys(keys));
        return keys;
    }
    // The error of checking list signed with claims (by key) against expect; "" when accepted,
    // and then its version is remembered as the data folder's.
    std::string Check(const std::string& list, const ListClaims& claims, const ListSignatureCheck::Expectation& expect,
                      int64_t now = NOW, bool bRemember = true) {
        ListSignatureCheck::Accepted accepted;
        std::string error;
        // The envelope is made from the very bytes being checked and with the trusted key, so a
        // refusal here comes from the claims, the time or the version and not from a broken
        // signature.
        ListSignatureCheck::Check(list, SignatureEnvelope::Sign(list, claims, {key.secretKey}), expect, Keys(), now,
                                  accepted, error);
        // Remembering is a separate step that follows acceptance, so a refused list leaves the
        // store as it was. With bRemember false a test can try several versions against one
        // unchanged store.
        if (error.empty() && bRemember) {
            std::string why;
            EXPECT_TRUE(ListSignatureCheck::Remember(accepted, &why)) << why;
        }
        return error;
    }

    TempDir dir;
    DeploymentSignature::KeyPair key, other;
    std::string store;
};

// Leaving out expires signs a list without an end date, so the clock plays no part in the result.
ListClaims Claims(const char* role, const char* app, uint64_t version, std::optional<int64_t> expires = std::nullopt) {
    return {role, app, version, expires};
}

TEST_F(ListSignatureCheckTest, RefusesAListSignedForAnotherPurposeOrTime) {
    const std::string list = "lua_plat.abpack|0123456789abcdef0123456789abcdef|7403\n";
    // The allowance extends the expiry: with 300 s, a list that expired at NOW - 301 is one second
    // beyond it and refused, while NOW - 300 lands exactly on the limit and still passes.
    DeploymentSettings::Get().clockSkewSeconds = 300;
    struct Case {
        ListClaims claims;
        ListSignatureCheck::Expectation expect;
        const char* error;  // "" = accepted
    } cases[] = {
        {Claims("hall", "myplat", 5), {"hall", "myplat", ""}, ""},
        {Claims("game", "myplat", 5), {"hall", "myplat", ""}, "wrong list: signed as the file list of the game \"myplat\""},
        {Claims("game", "cards", 5), {"game", "dice", ""}, "requested as the file list of the game \"dice\""},
        {Claims("hall", "MyPlat", 5), {"hall", "myplat", ""}, "wrong list"},
        {Claims("routes", "plat_a", 5), {"routes", "plat_b", ""}, "the route configuration of \"plat_a\""},
        {Claims("routes", "myplat", 5), {"hall", "myplat", ""}, "wrong list"},
        {Claims("hall", "myplat", 5, NOW - 301), {"hall", "myplat", ""}, "expired: version 5 was signed for use until"},
        {Claims("hall", "myplat", 5, NOW - 300), {"hall", "myplat", ""}, ""},  // within the clock-skew allowance
        {Claims("hall", "myplat", 5, NOW + 86400), {"hall", "myplat", ""}, ""},
    };
    for (const auto& c : cases) {
        // Nothing is remembered, so the cases do not influence each other although they all use
        // version 5.
        const std::string error = Check(list, c.claims, c.expect, NOW, false);
        if (!*c.error) {
            EXPECT_EQ(error, "") << &c - cases;
        } else {
            // The expected text is only a fragment of the message. The case number comes from &c -
            // cases, which works because c is a reference into the array; a copy would give a
            // meaningless distance.
            EXPECT_NE(error.find(c.error), std::string::npos) << &c - cases << ": " << error;
        }
    }
}

TEST_F(ListSignatureCheckTest, VersionsNeverGoBackInADataFolder) {
    const std::string v1 = "a.txt|0123456789abcdef0123456789abcdef|1\n", v2 = "a.txt|fedcba9876543210fedcba9876543210|2\n";
    // A missing store starts at the package's floor.
    DeploymentSettings::Get().listVersionFloor = 100;
    // The floor itself is allowed: 99 is refused and 100, just below, is accepted.
    EXPECT_NE(Check(v1, Claims("hall", "myplat", 99), Hall()).find("older than the package's floor 100"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(store)) << "a refused list stored its version";
    EXPECT_EQ(Check(v1, Claims("hall", "myplat", 100), Hall()), "");
    // The 16 characters are role, app and version with the blank after each; the trailing blank
    // makes sure the number ends there, so 1000 would not match.
    EXPECT_EQ(ReadFileBytes(store).substr(0, 16), "hall myplat 100 ");

    EXPECT_EQ(Check(v2, Claims("hall", "myplat", 200), Hall()), "");
    // Release 1 served again, its signature genuine: a rollback.
    EXPECT_EQ(Check(v1, Claims("hall", "myplat", 100), Hall()),
              "rollback: version 100 is older than version 200, which this data folder has accepted");
    // The same version again: the same bytes pass (a retry), other bytes do not.
    EXPECT_EQ(Check(v2, Claims("hall", "myplat", 200), Hall()), "");
    // Equal versions are told apart by content: v2 was stored under 200, so v1 under the same
    // number is refused.
    EXPECT_EQ(Check(v1, Claims("hall", "myplat", 200), Hall()), "version 200 was accepted before with other bytes");
    // Old content may return under a higher number. Only the version has to grow, which is how a
    // release can be withdrawn without tripping the rollback check.
    EXPECT_EQ(Check(v1, Claims("hall", "myplat", 201), Hall()), "");
    EXPECT_EQ(ReadFileBytes(store).substr(0, 16), "hall myplat 201 ");

    // A record of another list (a renamed hall) does not bind this one; a damaged record counts
    // as none, so the floor applies again.
    WriteFileBytes(store, "hall oldname 900 " + std::string(64, 'a') + "\n");
    // 150 passes although the record says 900, because that record names another app. Accepting it
    // also replaces the record.
    EXPECT_EQ(Check(v2, Claims("hall", "myplat", 150), Hall()), "");
    for (const char* damaged : {"", "hall myplat\n", "hall myplat 12x abc\n", "hall myplat 500 short\n"}) {
        // The last damaged text carries version 500. If it were believed, 101 would be refused as
        // a rollback; since it is not, just the floor of 100 decides, letting 101 through and
        // stopping 99. Neither check remembers anything, so both see the same damaged file.
        WriteFileBytes(store, damaged);
        EXPECT_EQ(Check(v1, Claims("hall", "myplat", 101), Hall(), NOW, false), "") << damaged;
        EXPECT_NE(Check(v1, Claims("hall", "myplat", 99), Hall(), NOW, false).find("floor"), std::string::npos) << damaged;
    }
    // The record is written whole through a partial file, and nothing else is left beside it.
    EXPECT_EQ(Check(v2, Claims("hall", "myplat", 300), Hall()), "");
    // The store still held the damaged 500 record before this, so 300 shows that a new acceptance
    // overwrites it.
    auto record = ListVersionStore(store).Load();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 300u);
    EXPECT_EQ(ListVersionStore::Parse(ListVersionStore::Format(*record)), record);
    EXPECT_FALSE(std::filesystem::exists(store + ".part"));
}

TEST_F(ListSignatureCheckTest, TrustsEveryConfiguredKeyAndCallsABadOneDamage) {
    const std::string list = "a.txt|0123456789abcdef0123456789abcdef|1\n";
    auto& s = DeploymentSettings::Get();
    // Unlike the fixture's Check, this signs with any set of secrets and uses an expectation
    // without a store, so only the keys matter.
    auto checkWith = [&](const std::vector<std::string>& secrets) {
        ListSignatureCheck::Accepted accepted;
        std::string error;
        std::vector<std::string> keys;
        ListSignatureCheck::TrustedKeys(keys);
        ListSignatureCheck::Check(list, SignatureEnvelope::Sign(list, Claims("hall", "myplat", 1), secrets),
                                  {"hall", "myplat", ""}, keys, NOW, accepted, error);
        return error;
    };
    // With two trusted keys a signature by either one is enough, which lets a deployment move from
    // one key to the next.
    s.publicKeys = {EncodeKey(key), EncodeKey(other)};
    EXPECT_EQ(checkWith({key.secretKey}), "");
    EXPECT_EQ(checkWith({other.secretKey}), "");
    EXPECT_EQ(checkWith({key.secretKey, other.secretKey}), "");
    auto stranger = *DeploymentSignature::Generate();
    EXPECT_NE(checkWith({stranger.secretKey}).find("signed with another key"), std::string::npos);

    // Settings read from the package: "publicKey" and "publicKeys" both count; anything that is
    // not a key makes the installation damaged instead of unsigned.
    struct Case {
        std::string json;
        size_t keys;        // trusted when usable
        const char* problem;  // "" = usable
    } cases[] = {
        {"{\"publicKey\": \"" + EncodeBase64(key.publicKey) + "\"}", 1, ""},
        {"{\"publicKeys\": [\"" + EncodeBase64(key.publicKey) + "\", \"" + EncodeBase64(other.publicKey) + "\"]}", 2, ""},
        {"{\"publicKey\": \"" + EncodeBase64(key.publicKey) + "\", \"publicKeys\": [\"" + EncodeBase64(other.publicKey) +
             "\"]}",
         2, ""},
        {"{\"publicKey\": 5}", 0, "trusted key 1 is unusable"},
        {"{\"publicKeys\": []}", 0, "trusted key 1 is unusable"},
        {"{\"publicKeys\": \"" + EncodeBase64(key.publicKey) + "\"}", 0, "unusable"},
        {"{\"publicKeys\": [\"" + EncodeBase64(key.publicKey) + "\", \"AAAA\"]}", 0, "trusted key 2 is unusable: the key has 3 bytes"},
    };
    // Signatures stay required even when the configured keys are unusable, and one bad key empties
    // the whole result: in the last case the first key is good, but "AAAA" decodes to 3 bytes, so
    // no key is returned and the problem names key 2, counted from 1.
    for (const auto& c : cases) {
        DeploymentSettings::Reset();
        ASSERT_TRUE(DeploymentSettings::Get().ApplyJson(c.json));
        EXPECT_TRUE(ListSignatureCheck::Required()) << c.json;
        std::vector<std::string> keys;
        std::string problem;
        EXPECT_EQ(ListSignatureCheck::TrustedKeys(keys, &problem), !*c.problem) << c.json;
        EXPECT_EQ(keys.size(), c.keys) << c.json;
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.json << " -> " << problem;
        }
    }
    // Without any key setting, lists need no signature.
    DeploymentSettings::Reset();
    EXPECT_FALSE(ListSignatureCheck::Required());
    EXPECT_EQ(ListSignatureCheck::DamagedText("x"), "the installation is damaged (x): reinstall the game");
}

}  // namespace
}  // namespace kestrel::test
