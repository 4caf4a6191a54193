/*
 * Compares the two string ciphers with the openssl command line, so that agreement does not rest
 * on the code checking itself. Texts go through both directions: our output must equal openssl's,
 * openssl must decipher ours, and ours must read back. EncryptionTool takes a key text per call,
 * while Cryptography reads its key and vector from the process-wide DeploymentSettings, which the
 * fixture therefore resets around each test. The failure tests pin down how the two differ:
 * EncryptionTool logs and returns an empty string when deciphering fails, Cryptography throws
 * ShellError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/DeploymentSettings.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "platform/Cryptography.h"
#include "platform/EncryptionTool.h"
#include "scripting/LuaTestSupport.h"
#include "scripting/Util.h"
#include "support/ProcessRunner.h"

using kestrel::Cryptography;
using kestrel::DeploymentSettings;
using kestrel::EncryptionTool;
using kestrel::test::LogCapture;

namespace {

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: a byte such as 0xe4 in a signed char is negative and
    // would index before the digits. Here it gives "e4".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string HexToBytes(std::string_view hex) {
    std::string out;
    // Malformed hex is recorded as a test failure, but the function still returns whatever was
    // written to out.
    EXPECT_TRUE(kestrel::ScrambleSet::KeyFromHex(hex, out));
    return out;
}

// `openssl enc` on the bytes given; its output bytes (Base64 text when enciphering, the plain
// bytes when deciphering). `extra` names the cipher and its key.
std::string OpenSsl(const std::vector<std::string>& extra, const std::string& input, bool bDecrypt) {
    kestrel::test::TempDir dir;
    auto in = dir.path / "in", out = dir.path / "out";
    kestrel::test::WriteFileBytes(in, input);
    std::vector<std::string> argv = {"/usr/bin/openssl", "enc"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // -A keeps the Base64 on a single line. Without it openssl adds line breaks, and the text
    // would no longer equal ours.
    for (const char* a : {"-nosalt", "-base64", "-A"}) argv.emplace_back(a);
    if (bDecrypt) argv.emplace_back("-d");
    argv.insert(argv.end(), {"-in", in.string(), "-out", out.string()});
    auto r = kestrel::test::RunProcess(argv);
    // Openssl's own output is attached, so a missing cipher or provider shows up as its message
    // and not just as differing text.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return kestrel::test::ReadFileBytes(out);
}

// The MD5 of the key text is 32 hex digits, that is 16 bytes: exactly a two-key triple DES key,
// whatever the length of the text. This is also why an empty key text works. ECB takes no vector.
std::vector<std::string> TripleDesArgs(const std::string& keyText) {
    return {"-des-ede-ecb", "-K", kestrel::Util::md5(keyText)};
}
// Settings are read at the call, so after ApplyJson the same helper uses the new key. Single DES
// lives in OpenSSL 3's legacy provider, and naming a provider stops the default one from loading
// by itself, so both are named.
std::vector<std::string> DesArgs() {
    const auto& s = DeploymentSettings::Get();
    return {"-des-cbc", "-K", Hex(s.cryptographyKey), "-iv", Hex(s.cryptographyIv), "-provider", "legacy", "-provider",
            "default"};
}

// Empty, one byte, exactly one block, two blocks, several blocks, non-ASCII (UTF-8), a NUL.
const std::vector<std::string> kTexts = {
    "", "a", "12345678", "0123456789abcdef", "The quick brown fox jumps over the lazy dog",
    "中文：平台大厅 ünïcødé €", std::string("nul\0byte", 8)};

// Resetting before and after keeps a changed key from leaking into a later test, and protects this
// test from settings left by an earlier one.
class StringCipher : public ::testing::Test {
protected:
    void SetUp() override { DeploymentSettings::Reset(); }
    void TearDown() override { DeploymentSettings::Reset(); }
};

}  // namespace

TEST_F(StringCipher, EncryptionToolMatchesOpenSslBothWays) {
    for (const std::string key : {"k", "", "a longer key text", "密钥"}) {
        for (const auto& text : kTexts) {
            SCOPED_TRACE("key \"" + key + "\" text \"" + text + "\"");
            const std::string ours = EncryptionTool::EncryptString(text, key);
            EXPECT_EQ(ours, OpenSsl(TripleDesArgs(key), text, false));
            EXPECT_EQ(OpenSsl(TripleDesArgs(key), ours, true), text);
            EXPECT_EQ(EncryptionTool::DecryptString(ours, key), text);
            EXPECT_EQ(EncryptionTool::EncryptString(text, key), ours) << "deterministic";
        }
    }
    // Padding adds a full block when the text already ends on a block boundary, so zero bytes
    // become 8, and 8 bytes take 12 Base64 characters.
    EXPECT_EQ(EncryptionTool::EncryptString("", "k").size(), 12u) << "one padded block";
}

TEST_F(StringCipher, CryptographyMatchesOpenSslBothWays) {
    for (const auto& text : kTexts) {
        SCOPED_TRACE("text \"" + text + "\"");
        const std::string ours = Cryptography::Encrypt(text);
        EXPECT_EQ(ours, OpenSsl(DesArgs(), text, false));
        EXPECT_EQ(OpenSsl(DesArgs(), ours, true), text);
        EXPECT_EQ(Cryptography::Decrypt(ours), text);
        EXPECT_EQ(Cryptography::Encrypt(text), ours) << "deterministic";
    }
    // The same single block, counted after decoding. The result is dereferenced directly, so the
    // text must be valid Base64.
    EXPECT_EQ(kestrel::DecodeBase64(Cryptography::Encrypt(""))->size(), 8u);
}

TEST_F(StringCipher, DeploymentKeyAndVectorAreSettings) {
    const std::string before = Cryptography::Encrypt("value");
    // Attached before the settings change, because the messages checked at the end come from the
    // second ApplyJson.
    LogCapture log;
    ASSERT_TRUE(DeploymentSettings::Get().ApplyJson(
        R"({"cryptographyKey": "0123456789abcdef", "cryptographyIv": "fedcba9876543210"})"));
    EXPECT_EQ(DeploymentSettings::Get().cryptographyKey, HexToBytes("0123456789abcdef"));
    const std::string after = Cryptography::Encrypt("value");
    EXPECT_NE(after, before);
    EXPECT_EQ(after, OpenSsl(DesArgs(), "value", false));
    // A wrong key is noticed through the padding, which garbled bytes could match by chance. Key,
    // vector and text are fixed here, so the outcome is the same on each run.
    EXPECT_THROW(Cryptography::Decrypt(before), kestrel::ShellError) << "written under the other key";

    // A bad value keeps the setting and is reported without the value itself.
    ASSERT_TRUE(DeploymentSettings::Get().ApplyJson(R"({"cryptographyKey": "0123", "cryptographyIv": "zz23456789abcdef"})"));
    // ApplyJson still returns true when single values are bad. "0123" is too short; the vector has
    // the right length but begins with "zz", which is not hex. Both keep what the first ApplyJson
    // set.
    EXPECT_EQ(DeploymentSettings::Get().cryptographyKey, HexToBytes("0123456789abcdef"));
    EXPECT_EQ(DeploymentSettings::Get().cryptographyIv, HexToBytes("fedcba9876543210"));
    EXPECT_TRUE(log.Contains("\"cryptographyKey\" must be 16 hex digits", engine::LogLevel::eError));
    EXPECT_TRUE(log.Contains("\"cryptographyIv\" must be 16 hex digits", engine::LogLevel::eError));
    for (auto& [level, line] : log.lines) EXPECT_EQ(line.find("zz23456789abcdef"), std::string::npos) << line;
}

TEST_F(StringCipher, TextThatDoesNotDecryptIsAnErrorNeverGarbage) {
    // A block with the other key: deciphers to bytes whose padding does not check out.
    const std::string foreignBlock = OpenSsl({"-des-ede-ecb", "-K", "00112233445566778899aabbccddeeff", "-nopad"},
                                             "ABCDEFGH", false);
    // The cause is a fragment looked for in both the log line and the exception text. Decoding is
    // checked before length and length before padding: "QUJDREVGRw==" is valid Base64 for 9 - 2 =
    // 7 bytes, so it fails on length. The foreign block is made with -nopad from exactly 8 bytes,
    // so it passes the length check and reaches the padding.
    struct Case {
        const char* what;
        std::string text;
        const char* cause;
    } cases[] = {
        {"empty", "", "0 bytes, not a whole number"},
        {"not Base64", "not base64!", "not Base64"},
        {"blank inside", "QUJD REVG", "not Base64"},
        {"three bytes", "QUJD", "3 bytes, not a whole number"},
        {"seven bytes", "QUJDREVGRw==", "7 bytes, not a whole number"},
        {"bad padding", foreignBlock, "padding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(EncryptionTool::DecryptString(c.text, "k"), "");
        // Fatal on purpose, since the next lines index the first entry.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, engine::LogLevel::eError);
        // rfind with position 0 matches at the start alone, so this is a prefix test; the cause
        // follows later in the line.
        EXPECT_EQ(log.lines[0].second.rfind("解密失败！返回空值", 0), 0u) << log.lines[0].second;
        EXPECT_NE(log.lines[0].second.find(c.cause), std::string::npos) << log.lines[0].second;
        try {
            Cryptography::Decrypt(c.text);
            // Reached when Decrypt returns normally; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const kestrel::ShellError& e) {
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
    }
    // A whole message under the other key fails too (its last block's padding is checked).
    EXPECT_EQ(EncryptionTool::DecryptString(EncryptionTool::EncryptString("secret text", "k1"), "k2"), "");
    // Absent arguments.
    EXPECT_THROW(EncryptionTool::EncryptString(std::nullopt, "k"), kestrel::ShellError);
    EXPECT_THROW(EncryptionTool::EncryptString("x", std::nullopt), kestrel::ShellError);
    // Deciphering an absent text gives the empty result, unlike enciphering, which throws for an
    // absent text or key.
    EXPECT_EQ(EncryptionTool::DecryptString(std::nullopt, "k"), "");
}

class StringCipherScript : public kestrel::test::LuaFixture {};

// The script leaves its cipher text in a global so that C++ can compare it with a direct call,
// which shows the binding passes UTF-8 through unchanged. Errors thrown in C++ must reach Lua
// carrying the function's name.
TEST_F(StringCipherScript, ScriptsReachBothCiphers) {
    DeploymentSettings::Reset();
    Run(R"(
        local e = EncryptionTool.EncryptString("中文 text", "k")
        assert(EncryptionTool.DecryptString(e, "k") == "中文 text")
        assert(EncryptionTool.DecryptString("%%%", "k") == "")
        local c = Cryptography.Encrypt("v")
        assert(Cryptography.Decrypt(c) == "v")
        encrypted = e
    )");
    EXPECT_EQ(Eval("encrypted"), EncryptionTool::EncryptString("中文 text", "k"));
    EXPECT_NE(ErrorOf("Cryptography.Decrypt('QUJD')").find("Cryptography.Decrypt: the cipher text is 3 bytes"),
              std::string::npos);
    EXPECT_NE(ErrorOf("Cryptography.Decrypt(nil)").find("Cryptography.Decrypt: the text is nil"), std::string::npos);
    EXPECT_NE(ErrorOf("EncryptionTool.EncryptString(nil, 'k')").find("EncryptString: the text is nil"), std::string::npos);
}
