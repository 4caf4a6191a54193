// Signature files come from the update server: any bytes must be refused or read without a
// fault, a file that reads has exactly one spelling, and no input may pass as a signature of a
// list under a key that never signed it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/DeploymentSignature.h"
#include "update/SignatureEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestrel::DeploymentSignature;
    using kestrel::SignatureEnvelope;
    // A fixed key pair: deterministic runs, and a signature the fuzzer cannot have seen.
    static const std::string secret(32, '\x42');
    static const std::string pub = DeploymentSignature::PublicKeyOf(secret);
    static const std::string list = "lua_plat.abpack|0123456789abcdef0123456789abcdef|7403\n";
    static const kestrel::ListClaims claims{"hall", "myplat", 1766898215, std::nullopt};
    static const auto genuine = SignatureEnvelope::Parse(SignatureEnvelope::Sign(list, claims, {secret}));
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    auto parsed = SignatureEnvelope::Parse(text, &reason);
    if (!parsed && reason.empty()) std::abort();
    if (parsed) {
        if (parsed->lines.empty() || parsed->lines.size() > SignatureEnvelope::MAX_SIGNATURES) std::abort();
        for (const auto& line : parsed->lines)
            if (line.signature.size() != 64 || line.keyId.size() != 16) std::abort();
        if (parsed->Format() != text) std::abort();  // one spelling: claims and message are one-to-one
        // Ed25519 is deterministic: the one signature that verifies is the key's own, for the
        // claims it signed.
        if (parsed->Verify(list, {pub})) {
            if (parsed->claims != claims) std::abort();
            bool bGenuine = false;
            for (const auto& line : parsed->lines) bGenuine = bGenuine || line.signature == genuine->lines[0].signature;
            if (!bGenuine) std::abort();
        }
    }
    (void)DeploymentSignature::ParseKey(text, &reason);
    (void)SignatureEnvelope::ParseExpiry(text);
    return 0;
}
