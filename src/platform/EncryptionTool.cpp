#include "platform/EncryptionTool.h"

#include <nettle/des.h>

#include <cstring>
#include <exception>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "engine/Md5.h"
#include "platform/BlockCipherText.h"

namespace kestrel {

namespace {

// The key schedule of one call; wiped when the call ends, whichever way it ends.
class TripleDes {
public:
    explicit TripleDes(std::string_view keyText) {
        uint8_t key[DES3_KEY_SIZE];
        engine::Md5 md5;
        md5.Update(keyText);
        engine::Md5::Digest digest = md5.Final();
        std::memcpy(key, digest.data(), digest.size());  // K1 | K2
        std::memcpy(key + 16, key, 8);          // two-key form: K1 | K2 | K1
        // The weak-key answer is of no use here: the key comes from a digest, and a weak one
        // would still encipher the same way on every side.
        (void)des3_set_key(&m_ctx, key);
        BlockCipherText::Wipe(key, sizeof key);
        BlockCipherText::Wipe(digest.data(), digest.size());
        BlockCipherText::Wipe(&md5, sizeof md5);
    }
    ~TripleDes() { BlockCipherText::Wipe(&m_ctx, sizeof m_ctx); }
    TripleDes(const TripleDes&) = delete;
    TripleDes& operator=(const TripleDes&) = delete;

    // ECB: every block on its own.
    void Encrypt(uint8_t* data, size_t n) const { des3_encrypt(&m_ctx, n, data, data); }
    void Decrypt(uint8_t* data, size_t n) const { des3_decrypt(&m_ctx, n, data, data); }

private:
    des3_ctx m_ctx;
};

}  // namespace

std::string EncryptionTool::EncryptString(const std::optional<std::string>& str, const std::optional<std::string>& key) {
    if (!str) throw ShellError("EncryptString: the text is nil");
    if (!key) throw ShellError("EncryptString: the key is nil");
    TripleDes des(*key);
    return BlockCipherText::Encrypt(*str, [&](uint8_t* d, size_t n) { des.Encrypt(d, n); });
}

std::string EncryptionTool::DecryptString(const std::optional<std::string>& str, const std::optional<std::string>& key) {
    try {
        if (!str) throw ShellError("the text is nil");
        if (!key) throw ShellError("the key is nil");
        TripleDes des(*key);
        return DecodeUtf8Lossy(BlockCipherText::Decrypt(*str, [&](uint8_t* d, size_t n) { des.Decrypt(d, n); }));
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("解密失败！返回空值") + e.what());
        return "";
    }
}

}  // namespace kestrel
