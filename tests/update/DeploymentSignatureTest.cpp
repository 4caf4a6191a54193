#include "update/DeploymentSignature.h"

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
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The SubjectPublicKeyInfo DER prefix of an Ed25519 key: what openssl wants around the raw key.
const std::string SPKI_PREFIX("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

TEST(DeploymentSignature, SignsAndVerifiesAndSaysWhyNot) {
    auto a = DeploymentSignature::Generate(), b = DeploymentSignature::Generate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->publicKey.size(), 32u);
    EXPECT_NE(a->publicKey, b->publicKey);
    EXPECT_EQ(DeploymentSignature::PublicKeyOf(a->secretKey), a->publicKey);

    const std::string list = "lua_plat.abpack|0123456789abcdef0123456789abcdef|7403\r\n";
    const std::string sig = DeploymentSignature::Sign(list, a->secretKey);
    EXPECT_EQ(sig.rfind("ed25519 " + DeploymentSignature::KeyId(a->publicKey) + " ", 0), 0u) << sig;
    EXPECT_EQ(sig.back(), '\n');
    std::string reason;
    EXPECT_TRUE(DeploymentSignature::Verify(list, sig, a->publicKey, &reason)) << reason;
    EXPECT_TRUE(DeploymentSignature::Verify("", DeploymentSignature::Sign("", a->secretKey), a->publicKey));

    // The exact bytes count: one byte more, a CR dropped, another key.
    EXPECT_FALSE(DeploymentSignature::Verify(list + "x", sig, a->publicKey, &reason));
    EXPECT_EQ(reason, "the signature does not match the bytes (changed after signing)");
    std::string noCr = list;
    noCr.erase(noCr.find('\r'), 1);
    EXPECT_FALSE(DeploymentSignature::Verify(noCr, sig, a->publicKey));
    EXPECT_FALSE(DeploymentSignature::Verify(list, sig, b->publicKey, &reason));
    EXPECT_NE(reason.find("signed with another key"), std::string::npos) << reason;
}

TEST(DeploymentSignature, MalformedFilesAndKeysAreRefusedWithAReason) {
    auto k = DeploymentSignature::Generate();
    const std::string good = DeploymentSignature::Sign("x", k->secretKey);
    const std::string id = DeploymentSignature::KeyId(k->publicKey);
    const std::string sig64 = good.substr(good.rfind(' ') + 1, good.size() - good.rfind(' ') - 2);
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "the signature file is not"},
        {"ed25519 " + id, "the signature file is not"},
        {"ed25519  " + id + " " + sig64, "the signature file is not"},
        {"ed25519 " + id + " " + sig64 + " extra", "the signature file is not"},
        {"rsa " + id + " " + sig64, "unknown kind"},
        {"ed25519 " + id.substr(1) + " " + sig64, "key id"},
        {"ed25519 " + std::string(16, 'G') + " " + sig64, "key id"},
        {"ed25519 " + id + " " + sig64.substr(4), "Base64 of 64 bytes"},
        {"ed25519 " + id + " !!!!", "Base64 of 64 bytes"},
        {"ed25519 " + id + " " + sig64 + "\nsecond line", "more than one line"},
        {std::string("ed25519 \0", 9) + id, "the signature file is not"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(DeploymentSignature::Verify("x", c.text, k->publicKey, &reason)) << c.text;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
    }
    // Blanks and a CRLF around the one line are fine.
    EXPECT_TRUE(DeploymentSignature::Verify("x", "  " + good.substr(0, good.size() - 1) + "\r\n", k->publicKey));

    std::string reason;
    EXPECT_EQ(DeploymentSignature::ParseKey(DeploymentSignature::FormatKey(k->publicKey)), k->publicKey);
    EXPECT_FALSE(DeploymentSignature::ParseKey("not base64", &reason));
    EXPECT_EQ(reason, "the key is not Base64");
    EXPECT_FALSE(DeploymentSignature::ParseKey(EncodeBase64(std::string(31, 'k')), &reason));
    EXPECT_EQ(reason, "the key has 31 bytes, an Ed25519 key has 32");
    EXPECT_FALSE(DeploymentSignature::Verify("x", good, "short", &reason));
}

// An independent implementation agrees in both directions: openssl verifies our signatures and
// we verify openssl's.
TEST(DeploymentSignature, AgreesWithOpenssl) {
    if (Sh("openssl version") != 0) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    auto at = [&](const char* name) { return (dir.path / name).string(); };
    const std::string message = "{\"urls\": [\"http://127.0.0.1:9/\"], \"ver\": \"1\", \"log\": \"0\"}";
    WriteAll(at("msg"), message);

    auto k = DeploymentSignature::Generate();
    WriteAll(at("pub.der"), SPKI_PREFIX + k->publicKey);
    auto parsed = DeploymentSignature::ParseSignatureFile(DeploymentSignature::Sign(message, k->secretKey));
    ASSERT_TRUE(parsed);
    WriteAll(at("ours.sig"), parsed->signature);
    EXPECT_EQ(Sh("openssl pkeyutl -verify -pubin -keyform DER -inkey " + at("pub.der") + " -rawin -in " + at("msg") +
                 " -sigfile " + at("ours.sig")),
              0);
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
    ASSERT_EQ(pubDer.size(), 44u);
    const std::string pub = pubDer.substr(12);
    const std::string sigText = "ed25519 " + DeploymentSignature::KeyId(pub) + " " + EncodeBase64(ReadAll(at("theirs.sig")));
    std::string reason;
    EXPECT_TRUE(DeploymentSignature::Verify(message, sigText, pub, &reason)) << reason;
    // The secret seed is the last 32 bytes of the PKCS#8 form: our signature from it is openssl's
    // (Ed25519 is deterministic).
    const std::string seed = ReadAll(at("theirs.der")).substr(16);
    ASSERT_EQ(seed.size(), 32u);
    EXPECT_EQ(DeploymentSignature::PublicKeyOf(seed), pub);
    EXPECT_EQ(DeploymentSignature::Sign(message, seed), sigText + "\n");
}

}  // namespace
}  // namespace kestrel::test
