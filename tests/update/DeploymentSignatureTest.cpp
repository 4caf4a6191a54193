/*
 * Follows a list signature from key generation to verification. Sign turns list bytes, claims and
 * secret keys into text, Parse reads that text back without seeing the list, and Verify joins the
 * parsed envelope with the list bytes and the accepted public keys. Most tests edit the text
 * between those steps, which separates files refused for their form by Parse from well-formed ones
 * refused by Verify. The last test holds the signed message and the signatures against openssl.
 */
#include "update/DeploymentSignature.h"
#include "update/SignatureEnvelope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "boot/TextUtil.h"
#include "support/EngineFixture.h"

namespace kestrel::test {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end iterator. A file that cannot be opened gives an empty string,
    // not an error, so callers check the size where it matters.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream closes at the end of the statement, so the bytes are written out before a
// command run next opens the file.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
// Returns 0 when the command succeeds. Its output is thrown away, so only the status tells a test
// what happened.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The SubjectPublicKeyInfo DER prefix of an Ed25519 key: what openssl wants around the raw key.
const std::string SPKI_PREFIX("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

// The defaults match the literal "version 7" and "expires never" lines that the tests below search
// for and replace; change them together.
ListClaims HallClaims(uint64_t version = 7, std::optional<int64_t> expires = std::nullopt) {
    return {std::string(ListClaims::HALL), "myplat", version, expires};
}

TEST(DeploymentSignature, SignsAndVerifiesAndSaysWhyNot) {
    auto a = DeploymentSignature::Generate(), b = DeploymentSignature::Generate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->publicKey.size(), 32u);
    EXPECT_NE(a->publicKey, b->publicKey);
    EXPECT_EQ(DeploymentSignature::PublicKeyOf(a->secretKey), a->publicKey);

    const std::string list = "lua_plat.abpack|0123456789abcdef0123456789abcdef|7403\r\n";
    const std::string sig = SignatureEnvelope::Sign(list, HallClaims(), {a->secretKey});
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    // The signature after the key id differs with each generated key and is left out.
    EXPECT_EQ(sig.rfind("kestrel-signature 1\nrole hall\napp myplat\nversion 7\nexpires never\ned25519 " +
                            DeploymentSignature::KeyId(a->publicKey) + " ",
                        0),
              0u)
        << sig;
    EXPECT_EQ(sig.back(), '\n');
    std::string reason, keyId;
    auto env = SignatureEnvelope::Parse(sig, &reason);
    ASSERT_TRUE(env) << reason;
    EXPECT_EQ(env->claims, HallClaims());
    EXPECT_TRUE(env->Verify(list, {a->publicKey}, &keyId, &reason)) << reason;
    EXPECT_EQ(keyId, DeploymentSignature::KeyId(a->publicKey));
    // An empty list is a valid thing to sign; the claims still give the signature something to
    // cover.
    EXPECT_TRUE(SignatureEnvelope::Parse(SignatureEnvelope::Sign("", HallClaims(), {a->secretKey}))->Verify("", {a->publicKey}));

    // The exact bytes count: one byte more, a CR dropped, another key.
    EXPECT_FALSE(env->Verify(list + "x", {a->publicKey}, nullptr, &reason));
    EXPECT_EQ(reason, "the signature does not match the bytes and claims (changed after signing)");
    std::string noCr = list;
    noCr.erase(noCr.find('\r'), 1);
    EXPECT_FALSE(env->Verify(noCr, {a->publicKey}));
    EXPECT_FALSE(env->Verify(list, {b->publicKey}, nullptr, &reason));
    EXPECT_NE(reason.find("signed with another key"), std::string::npos) << reason;

    // Every claim is signed: a file whose role, app, version or expiry was edited fails.
    for (auto [from, to] : {std::pair{"role hall", "role game"}, {"app myplat", "app other"}, {"version 7", "version 8"},
                            {"expires never", "expires 2030-01-01T00:00:00Z"}}) {
        // Each edit leaves a well-formed file, so Parse has to accept it and the refusal has to
        // come from Verify.
        std::string edited = sig;
        edited.replace(edited.find(from), std::string_view(from).size(), to);
        auto e = SignatureEnvelope::Parse(edited, &reason);
        ASSERT_TRUE(e) << edited << reason;
        EXPECT_FALSE(e->Verify(list, {a->publicKey}, nullptr, &reason)) << to;
        EXPECT_NE(reason.find("changed after signing"), std::string::npos) << reason;
    }
}

TEST(DeploymentSignature, SeveralKeysOneValidLineIsEnough) {
    auto a = DeploymentSignature::Generate(), b = DeploymentSignature::Generate(), c = DeploymentSignature::Generate();
    const std::string list = "a.txt|0123456789abcdef0123456789abcdef|1\n";
    const auto both = SignatureEnvelope::Parse(SignatureEnvelope::Sign(list, HallClaims(), {a->secretKey, b->secretKey}));
    ASSERT_TRUE(both);
    ASSERT_EQ(both->lines.size(), 2u);
    const auto byB = SignatureEnvelope::Parse(SignatureEnvelope::Sign(list, HallClaims(), {b->secretKey}));
    struct Case {
        // The rows refer to the envelopes above instead of copying them, so those must outlive the
        // table.
        const std::optional<SignatureEnvelope>& env;
        std::vector<std::string> trusted;
        bool bOk;
    } cases[] = {
        {both, {a->publicKey}, true},
        {both, {b->publicKey}, true},
        {both, {c->publicKey, b->publicKey}, true},
        {byB, {a->publicKey, b->publicKey}, true},
        {byB, {a->publicKey, c->publicKey}, false},
        {both, {c->publicKey}, false},
        {both, {}, false},
    };
    // The pointer difference prints the index of the failing row, as the rows have no names.
    for (const auto& k : cases) EXPECT_EQ(k.env->Verify(list, k.trusted), k.bOk) << &k - cases;
    // A line whose signature was damaged does not spoil a good one beside it.
    SignatureEnvelope damaged = *both;
    // Flips one bit in the first line, which is a's because the keys were passed to Sign in that
    // order. The line b signed stays intact.
    damaged.lines[0].signature[5] ^= 1;
    EXPECT_TRUE(damaged.Verify(list, {b->publicKey}));
    std::string reason;
    EXPECT_FALSE(damaged.Verify(list, {a->publicKey}, nullptr, &reason));
    EXPECT_NE(reason.find("changed after signing"), std::string::npos) << reason;
}

TEST(DeploymentSignature, MalformedFilesAndKeysAreRefusedWithAReason) {
    auto k = DeploymentSignature::Generate();
    const std::string good = SignatureEnvelope::Sign("x", HallClaims(), {k->secretKey});
    // Must equal the start of the signed text byte for byte, since the next line cuts the
    // signature line out by this length.
    const std::string head = "kestrel-signature 1\nrole hall\napp myplat\nversion 7\nexpires never\n";
    const std::string line = good.substr(head.size());  // "ed25519 <id> <sig>\n"
    const std::string id = DeploymentSignature::KeyId(k->publicKey);
    // Takes what follows the last space, without the line end. For "a b\n" the size is 4 and the
    // space is at 1, so the length is 4 - 1 - 2 = 1, just the "b".
    const std::string sig64 = line.substr(line.rfind(' ') + 1, line.size() - line.rfind(' ') - 2);
    // Replaces the first occurrence only, so the row that turns "\n" into "\r\n" changes just the
    // end of the first line. The searched text must be present, or replace throws.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Another spelling of the same 64 bytes: stray bits in the last character before "==".
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strayBits = sig64;
    // 64 bytes are 21 groups of three and one byte over, so the Base64 text has 88 characters and
    // ends in "==". The character before that, at size - 3, carries two bits of the last byte and
    // four that must be zero. Flipping the lowest, for example Q (16) to R (17), changes the text
    // but not the decoded bytes, and Parse has to refuse it.
    strayBits[strayBits.size() - 3] = alphabet[alphabet.find(strayBits[strayBits.size() - 3]) ^ 1];
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "does not start with"},
        {with(sig64, strayBits), "Base64 of a 64-byte"},
        {with(sig64, "\f\f\f\f" + sig64), "Base64 of a 64-byte"},
        {"ed25519 " + id + " " + sig64 + "\n", "old one-line form"},
        {good.substr(0, good.size() - 1), "does not end with a line end"},
        {head, "has no signature"},
        {with("kestrel-signature 1", "kestrel-signature 2"), "does not start with"},
        {with("\n", "\r\n"), "does not start with"},
        {with("role hall", "role admin"), "line 2"},
        {with("role hall", "role  hall"), "line 2"},
        {with("app myplat", "app my plat"), "line 3"},
        {with("app myplat", "app "), "line 3"},
        {with("app myplat", "app " + std::string(129, 'a')), "line 3"},
        {with("version 7", "version 07"), "line 4"},
        {with("version 7", "version +7"), "line 4"},
        {with("version 7", "version -1"), "line 4"},
        {with("version 7", "version 9223372036854775808"), "line 4"},
        {with("version 7", "version"), "line 4"},
        {with("expires never", "expires 2027-02-30T00:00:00Z"), "line 5"},
        {with("expires never", "expires 2027-01-01 00:00:00"), "line 5"},
        {with("expires never", "expires 2027-01-01T00:00:00+00:00"), "line 5"},
        {with("expires never", "expires 1969-12-31T23:59:59Z"), "line 5"},
        {with("expires never", "expires Never"), "line 5"},
        {with("ed25519 " + id, "rsa " + id), "line 6"},
        {with(id, id.substr(1)), "key id"},
        {with(id, std::string(16, 'G')), "key id"},
        {with(sig64, sig64.substr(4)), "Base64 of a 64-byte"},
        {with(sig64, "!!!!"), "Base64 of a 64-byte"},
        {with(" " + sig64, "  " + sig64), "Base64 of a 64-byte"},
        {good + "\n", "line 7"},
        {good + "trailing\n", "line 7"},
        {head + [&] {
             std::string lines;
             // Seventeen copies of a valid line are one over the limit, so only the count can be
             // the reason for refusal.
             for (int i = 0; i < 17; ++i) lines += line;
             return lines;
         }(),
         "more than 16 signatures"},
        {std::string(SignatureEnvelope::MAX_FILE_BYTES + 1, 'a'), "more than 4096 bytes"},
        {with("app myplat", std::string("app my\0plat", 11)), "line 3"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(SignatureEnvelope::Parse(c.text, &reason)) << c.text;
        // The reason is checked as well as the failure, so a row cannot pass because some other
        // rule refused it first.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
    }
    // The largest version and a real expiry read back as written.
    std::string bigText = with("version 7", "version 9223372036854775807");
    // 13 is the length of "expires never".
    bigText.replace(bigText.find("expires never"), 13, "expires 2038-01-19T03:14:08Z");
    auto big = SignatureEnvelope::Parse(bigText);
    ASSERT_TRUE(big);
    // This is 2^63 - 1. The table above has the next number up refused, although the claim is held
    // in an unsigned type that could take it.
    EXPECT_EQ(big->claims.version, 9223372036854775807ull);
    // 2^31 is one second past what a signed 32-bit time can hold, so a narrowing anywhere on the
    // way would show here.
    EXPECT_EQ(big->claims.expires, int64_t{2147483648});

    std::string reason;
    EXPECT_EQ(DeploymentSignature::ParseKey(DeploymentSignature::FormatKey(k->publicKey)), k->publicKey);
    EXPECT_FALSE(DeploymentSignature::ParseKey("not base64", &reason));
    EXPECT_EQ(reason, "the key is not Base64");
    EXPECT_FALSE(DeploymentSignature::ParseKey(EncodeBase64(std::string(31, 'k')), &reason));
    EXPECT_EQ(reason, "the key has 31 bytes, an Ed25519 key has 32");
    // A public key of the wrong length makes Verify return false; it must not be read as if it had
    // 32 bytes.
    EXPECT_FALSE(SignatureEnvelope::Parse(good)->Verify("x", {"short"}, nullptr, &reason));
}

TEST(DeploymentSignature, ExpiryTimesHaveOneSpelling) {
    EXPECT_EQ(SignatureEnvelope::FormatExpiry(std::nullopt), "never");
    EXPECT_EQ(SignatureEnvelope::FormatExpiry(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(SignatureEnvelope::FormatExpiry(1798347815), "2026-12-27T05:03:35Z");
    // The values cover the epoch itself, a leap day in a century year, an ordinary time and
    // 9999-12-31T23:59:59Z, the last second with a four-digit year.
    for (int64_t t : {int64_t{0}, int64_t{951782400} /* 2000-02-29 */, int64_t{1798347815}, int64_t{253402300799}}) {
        auto back = SignatureEnvelope::ParseExpiry(SignatureEnvelope::FormatExpiry(t));
        // The result has two levels: the outer one says whether the text could be read, the inner
        // one is empty for "never". Both must be set before the time is taken out.
        ASSERT_TRUE(back && *back) << t;
        EXPECT_EQ(**back, t);
    }
    // In order: a leap day in a common year, month 13, hour 24, second 60, a lower-case t, no Z,
    // and a leading space. A parser that normalised such values would give one time several
    // spellings.
    for (const char* bad : {"2001-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-27T24:00:00Z",
                            "2026-12-27T05:03:60Z", "2026-12-27t05:03:35Z", "2026-12-27T05:03:35", " never"})
        EXPECT_FALSE(SignatureEnvelope::ParseExpiry(bad)) << bad;
}

// An independent implementation agrees in both directions, on a message the test builds from
// the fields alone as docs/formats.md describes it: openssl verifies our signatures and we
// verify openssl's.
TEST(DeploymentSignature, AgreesWithOpenssl) {
    // Only a missing openssl skips the test. Once it is found, a failing command counts as a
    // failure.
    if (Sh("openssl version") != 0) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    auto at = [&](const char* name) { return (dir.path / name).string(); };
    const std::string list = "{\"urls\": [\"http://127.0.0.1:9/\"], \"ver\": \"1\", \"log\": \"0\"}";
    WriteAll(at("list"), list);
    // The digest comes from openssl too, so the expected message does not depend on the code under
    // test. It is the raw 32 bytes, not hex.
    ASSERT_EQ(Sh("openssl dgst -sha256 -binary -out " + at("list.sha256") + " " + at("list")), 0);
    const std::string digest = ReadAll(at("list.sha256"));
    ASSERT_EQ(digest.size(), 32u);
    // Each field: its length as 4 bytes, big-endian, then its bytes.
    auto field = [](const std::string& f) {
        const size_t n = f.size();
        // For "routes" the prefix is 00 00 00 06. The casts are needed because a braced list does
        // not allow narrowing to char.
        return std::string{char(n >> 24), char((n >> 16) & 255), char((n >> 8) & 255), char(n & 255)} + f;
    };
    // The order of the fields is part of the format. Version and expiry go in as the text of the
    // signature file, the digest as raw bytes.
    const std::string message = field("kestrel list signature 1") + field("routes") + field("myplat") +
                                field("1766898215") + field("2027-01-27T05:03:35Z") + field(digest);
    WriteAll(at("msg"), message);
    // 1801026215 is 2027-01-27T05:03:35Z, the expiry written as text in the message above: 31 days
    // (2678400 seconds) after the 1798347815 used in the expiry test. The two must be changed
    // together.
    const ListClaims claims{"routes", "myplat", 1766898215, 1801026215};

    auto k = DeploymentSignature::Generate();
    WriteAll(at("pub.der"), SPKI_PREFIX + k->publicKey);
    auto parsed = SignatureEnvelope::Parse(SignatureEnvelope::Sign(list, claims, {k->secretKey}));
    ASSERT_TRUE(parsed);
    // openssl reads the raw signature, so the decoded bytes are written, not the Base64 text.
    WriteAll(at("ours.sig"), parsed->lines.at(0).signature);
    EXPECT_EQ(Sh("openssl pkeyutl -verify -pubin -keyform DER -inkey " + at("pub.der") + " -rawin -in " + at("msg") +
                 " -sigfile " + at("ours.sig")),
              0);
    // One extra byte must turn the result round, which shows that the success above depended on
    // the message.
    WriteAll(at("bad.msg"), message + " ");
    EXPECT_NE(Sh("openssl pkeyutl -verify -pubin -keyform DER -inkey " + at("pub.der") + " -rawin -in " + at("bad.msg") +
                 " -sigfile " + at("ours.sig")),
              0);

    ASSERT_EQ(Sh("openssl genpkey -algorithm ed25519 -outform DER -out " + at("theirs.der")), 0);
    ASSERT_EQ(Sh("openssl pkey -inform DER -in " + at("theirs.der") + " -pubout -outform DER -out " + at("theirs.pub")), 0);
    ASSERT_EQ(Sh("openssl pkeyutl -sign -keyform DER -inkey " + at("theirs.der") + " -rawin -in " + at("msg") +
                 " -out " + at("theirs.sig")),
              0);
    const std::string pubDer = ReadAll(at("theirs.pub"));
    // 12 bytes of prefix and 32 of key; the check keeps the cut below from taking a wrong part.
    ASSERT_EQ(pubDer.size(), 44u);
    const std::string pub = pubDer.substr(12);
    // Written out by hand instead of through Sign, so that Parse meets a file our own writer had
    // no part in.
    const std::string sigText = "kestrel-signature 1\nrole routes\napp myplat\nversion 1766898215\nexpires "
                                "2027-01-27T05:03:35Z\ned25519 " +
                                DeploymentSignature::KeyId(pub) + " " + EncodeBase64(ReadAll(at("theirs.sig"))) + "\n";
    std::string reason;
    auto theirs = SignatureEnvelope::Parse(sigText, &reason);
    ASSERT_TRUE(theirs) << reason;
    EXPECT_TRUE(theirs->Verify(list, {pub}, nullptr, &reason)) << reason;
    // The secret seed is the last 32 bytes of the PKCS#8 form: our signature file from it is the
    // one built around openssl's signature (Ed25519 is deterministic).
    const std::string seed = ReadAll(at("theirs.der")).substr(16);
    ASSERT_EQ(seed.size(), 32u);
    EXPECT_EQ(DeploymentSignature::PublicKeyOf(seed), pub);
    EXPECT_EQ(SignatureEnvelope::Sign(list, claims, {seed}), sigText);
    // Compares the message itself, so a change in its layout shows up as different bytes and not
    // just as a signature that fails.
    EXPECT_EQ(SignatureEnvelope::SignedMessage(claims, list), message);
}

}  // namespace
}  // namespace kestrel::test
