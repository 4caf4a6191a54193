#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Ed25519 signatures over the exact bytes of the lists a deployment publishes (the file list
// "files.txt" and the route configuration "app/<name>.txt"). The publisher keeps the secret key;
// the package carries the public key ("publicKey" in its deployment settings), so a list is
// used only when the publisher signed it.
//
// Text forms (docs/formats.md, "Signed deployments"):
//   public key file   one line: the 32-byte key in Base64 (the value of "publicKey")
//   secret key file   one line: the 32-byte secret seed in Base64, readable by its owner only
//   signature file    one line: "ed25519 <key id> <64-byte signature in Base64>", beside the
//                     list it signs as "<list>.sig"; the key id (16 hex digits, the start of the
//                     SHA-256 of the public key) only tells which key signed it
class DeploymentSignature {
public:
    static constexpr size_t KEY_SIZE = 32;
    static constexpr size_t SIGNATURE_SIZE = 64;
    static constexpr std::string_view SUFFIX = ".sig";

    struct KeyPair {
        std::string publicKey;  // raw bytes
        std::string secretKey;  // raw seed bytes
    };
    struct SignatureFile {
        std::string keyId;      // 16 lower-case hex digits
        std::string signature;  // 64 raw bytes
    };

    // A new key pair from the system's random source; nothing when it cannot be read.
    static std::optional<KeyPair> Generate();
    static std::string PublicKeyOf(const std::string& secretKey);
    static std::string KeyId(const std::string& publicKey);

    // A key file's or setting's text (surrounding blanks and one line end allowed) as raw
    // bytes; nothing with a reason when it is not the Base64 of 32 bytes.
    static std::optional<std::string> ParseKey(std::string_view text, std::string* reason = nullptr);
    static std::string FormatKey(const std::string& key);

    // The signature file's text for bytes.
    static std::string Sign(std::string_view bytes, const std::string& secretKey);
    static std::optional<SignatureFile> ParseSignatureFile(std::string_view text, std::string* reason = nullptr);
    // True when signatureText is a signature of bytes by publicKey; otherwise false and the
    // reason in words (malformed file, another key, bytes changed since signing).
    static bool Verify(std::string_view bytes, std::string_view signatureText, const std::string& publicKey,
                       std::string* reason = nullptr);
};

}  // namespace kestrel
