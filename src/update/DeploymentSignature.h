#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Ed25519 keys and raw signatures of the lists a deployment publishes (the file lists and the
// route configurations). The publisher keeps the secret key; the package carries the public
// keys it trusts ("publicKeys" or "publicKey" in its deployment settings), so a list is used
// only when the publisher signed it. What a signature covers and the signature file's form:
// SignatureEnvelope.
//
// Key files (docs/formats.md, "Signed deployments"):
//   public key file   one line: the 32-byte key in Base64 (a value of "publicKeys")
//   secret key file   one line: the 32-byte secret seed in Base64, readable by its owner only
// A key id (16 hex digits, the start of the SHA-256 of the public key) only names a key.
class DeploymentSignature {
public:
    static constexpr size_t KEY_SIZE = 32;
    static constexpr size_t SIGNATURE_SIZE = 64;
    static constexpr std::string_view SUFFIX = ".sig";  // beside the list it signs

    struct KeyPair {
        std::string publicKey;  // raw bytes
        std::string secretKey;  // raw seed bytes
    };
    // A new key pair from the system's random source; nothing when it cannot be read.
    static std::optional<KeyPair> Generate();
    static std::string PublicKeyOf(const std::string& secretKey);
    static std::string KeyId(const std::string& publicKey);

    // A key file's or setting's text (surrounding blanks and one line end allowed) as raw
    // bytes; nothing with a reason when it is not the Base64 of 32 bytes.
    static std::optional<std::string> ParseKey(std::string_view text, std::string* reason = nullptr);
    static std::string FormatKey(const std::string& key);

    // The 64-byte signature of message by the secret seed, and its check by a public key
    // (false for a key or signature of the wrong size).
    static std::string SignBytes(std::string_view message, const std::string& secretKey);
    static bool VerifyBytes(std::string_view message, std::string_view signature, std::string_view publicKey);
};

}  // namespace kestrel
