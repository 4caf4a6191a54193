#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Text enciphered under a caller's key text: two-key Triple-DES (the MD5 digest of the key's
// UTF-8 bytes), ECB, PKCS#7, Base64. Deterministic: the same text and key give the same output.
class EncryptionTool {
public:
    // ShellError when the text or the key is absent.
    static std::string EncryptString(const std::optional<std::string>& str, const std::optional<std::string>& key);
    // Never fails: text that does not decrypt (not Base64, not whole blocks, bad padding, an
    // absent argument) is logged as an error "解密失败！返回空值" + the cause, and gives "".
    static std::string DecryptString(const std::optional<std::string>& str, const std::optional<std::string>& key);
};

}  // namespace kestrel
