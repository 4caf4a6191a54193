/*
 * Wraps Nettle's Ed25519 and SHA-256 calls behind std::string keys and signatures. Keys are raw
 * bytes in memory and become Base64 text only in FormatKey and ParseKey, which reverse each other.
 * The secret is the 32-byte seed, from which PublicKeyOf derives the public half whenever it is
 * needed. No state is kept between calls.
 */
#include "update/DeploymentSignature.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include "boot/TextUtil.h"

namespace kestrel {

namespace {

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void SetReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

// The text without surrounding blanks and line ends.
std::string_view Stripped(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

}  // namespace

std::optional<DeploymentSignature::KeyPair> DeploymentSignature::Generate() {
    std::string seed(KEY_SIZE, '\0');
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 32 are filled.
    while (got < seed.size()) {
        ssize_t n = getrandom(seed.data() + got, seed.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    return KeyPair{PublicKeyOf(seed), seed};
}

// secretKey must hold KEY_SIZE bytes: Nettle gets a bare pointer and reads that many without
// knowing the string's length.
std::string DeploymentSignature::PublicKeyOf(const std::string& secretKey) {
    std::string pub(KEY_SIZE, '\0');
    ed25519_sha512_public_key(reinterpret_cast<uint8_t*>(pub.data()), Bytes(secretKey));
    return pub;
}

std::string DeploymentSignature::KeyId(const std::string& publicKey) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, publicKey.size(), Bytes(publicKey));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        // The high half comes first, so a byte 0xa7 becomes "a7"; eight bytes give the 16 digits.
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 15];
    }
    return id;
}

std::optional<std::string> DeploymentSignature::ParseKey(std::string_view text, std::string* reason) {
    auto key = DecodeBase64(Stripped(text));
    if (!key) {
        SetReason(reason, "the key is not Base64");
        return std::nullopt;
    }
    if (key->size() != KEY_SIZE) {
        SetReason(reason, "the key has " + std::to_string(key->size()) + " bytes, an Ed25519 key has 32");
        return std::nullopt;
    }
    return key;
}

std::string DeploymentSignature::FormatKey(const std::string& key) { return EncodeBase64(key) + "\n"; }

std::string DeploymentSignature::SignBytes(std::string_view message, const std::string& secretKey) {
    // Nettle's signing call takes both halves, and deriving the public one here ensures that they
    // belong together.
    const std::string pub = PublicKeyOf(secretKey);
    std::string sig(SIGNATURE_SIZE, '\0');
    ed25519_sha512_sign(Bytes(pub), Bytes(secretKey), message.size(), Bytes(message), reinterpret_cast<uint8_t*>(sig.data()));
    return sig;
}

bool DeploymentSignature::VerifyBytes(std::string_view message, std::string_view signature, std::string_view publicKey) {
    // Nettle reads fixed lengths from both pointers, so a shorter key or signature has to be
    // refused before the call.
    if (publicKey.size() != KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
    return ed25519_sha512_verify(Bytes(publicKey), message.size(), Bytes(message), Bytes(signature)) == 1;
}

}  // namespace kestrel
