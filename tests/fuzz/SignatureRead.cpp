// Signature files come from the update server: any bytes must be refused or read without a
// fault, and no input may pass as a signature of a list under a key that never signed it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/DeploymentSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestrel::DeploymentSignature;
    // A fixed key pair: deterministic runs, and a signature the fuzzer cannot have seen.
    static const std::string secret(32, '\x42');
    static const std::string pub = DeploymentSignature::PublicKeyOf(secret);
    static const std::string list = "lua_plat.abpack|0123456789abcdef0123456789abcdef|7403\n";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    auto parsed = DeploymentSignature::ParseSignatureFile(text, &reason);
    if (parsed && (parsed->signature.size() != 64 || parsed->keyId.size() != 16)) std::abort();
    if (!parsed && reason.empty()) std::abort();
    // Ed25519 is deterministic: the one signature that verifies is the key's own.
    static const auto genuine = DeploymentSignature::ParseSignatureFile(DeploymentSignature::Sign(list, secret));
    if (DeploymentSignature::Verify(list, text, pub, &reason) && (!parsed || parsed->signature != genuine->signature))
        std::abort();
    (void)DeploymentSignature::ParseKey(text, &reason);
    return 0;
}
