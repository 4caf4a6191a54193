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

bool IsLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::optional<DeploymentSignature::KeyPair> DeploymentSignature::Generate() {
    std::string seed(KEY_SIZE, '\0');
    size_t got = 0;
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

std::string DeploymentSignature::Sign(std::string_view bytes, const std::string& secretKey) {
    const std::string pub = PublicKeyOf(secretKey);
    std::string sig(SIGNATURE_SIZE, '\0');
    ed25519_sha512_sign(Bytes(pub), Bytes(secretKey), bytes.size(), Bytes(bytes), reinterpret_cast<uint8_t*>(sig.data()));
    return "ed25519 " + KeyId(pub) + " " + EncodeBase64(sig) + "\n";
}

std::optional<DeploymentSignature::SignatureFile> DeploymentSignature::ParseSignatureFile(std::string_view text,
                                                                                          std::string* reason) {
    std::string_view line = Stripped(text);
    if (line.find_first_of("\r\n") != std::string_view::npos) {
        SetReason(reason, "the signature file has more than one line");
        return std::nullopt;
    }
    const size_t a = line.find(' ');
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
        SetReason(reason, "the signature file is not \"ed25519 <key id> <signature>\"");
        return std::nullopt;
    }
    if (line.substr(0, a) != "ed25519") {
        SetReason(reason, "the signature is of an unknown kind \"" + std::string(line.substr(0, a)) + "\"");
        return std::nullopt;
    }
    SignatureFile out;
    out.keyId = std::string(line.substr(a + 1, b - a - 1));
    if (out.keyId.size() != 16 || !IsLowerHex(out.keyId)) {
        SetReason(reason, "the signature's key id is not 16 hex digits");
        return std::nullopt;
    }
    auto sig = DecodeBase64(line.substr(b + 1));
    if (!sig || sig->size() != SIGNATURE_SIZE) {
        SetReason(reason, "the signature is not the Base64 of 64 bytes");
        return std::nullopt;
    }
    out.signature = std::move(*sig);
    return out;
}

bool DeploymentSignature::Verify(std::string_view bytes, std::string_view signatureText, const std::string& publicKey,
                                 std::string* reason) {
    if (publicKey.size() != KEY_SIZE) {
        SetReason(reason, "the public key is not an Ed25519 key");
        return false;
    }
    auto file = ParseSignatureFile(signatureText, reason);
    if (!file) return false;
    if (ed25519_sha512_verify(Bytes(publicKey), bytes.size(), Bytes(bytes), Bytes(file->signature))) return true;
    const std::string expected = KeyId(publicKey);
    SetReason(reason, file->keyId != expected
                          ? "signed with another key (key id " + file->keyId + ", the package trusts " + expected + ")"
                          : "the signature does not match the bytes (changed after signing)");
    return false;
}

}  // namespace kestrel
