#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// Text enciphered under the deployment's fixed DES key and vector (DeploymentSettings
// cryptographyKey / cryptographyIv): DES, CBC, PKCS#7, Base64. AndroidShareData stores its keys
// and values this way. Deterministic (fixed vector): the same text always gives the same output.
class Cryptography {
public:
    static std::string Encrypt(std::string_view input);
    // ShellError when the text is not Base64, not a whole non-zero number of blocks, or its
    // padding is invalid (for instance when it was written under another key).
    static std::string Decrypt(std::string_view input);
};

}  // namespace kestrel
