/*
 * Supplies single DES in CBC mode to BlockCipherText, which does the padding and Base64. Every
 * call builds its own DesCbc, loading key and vector from the deployment settings, so no chaining
 * state passes from one text to the next.
 */
#include "platform/Cryptography.h"

#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstring>

#include "boot/DeploymentSettings.h"
#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "platform/BlockCipherText.h"

namespace kestrel {

namespace {

// Nettle's CBC functions call the cipher through an untyped context pointer; this adapter restores
// the type.
void DesEncrypt(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    des_encrypt(static_cast<const des_ctx*>(ctx), n, dst, src);
}
void DesDecrypt(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    des_decrypt(static_cast<const des_ctx*>(ctx), n, dst, src);
}

// The key schedule and chaining vector of one call, wiped when it ends.
class DesCbc {
public:
    DesCbc() {
        const DeploymentSettings& s = DeploymentSettings::Get();
        (void)des_set_key(&m_ctx, reinterpret_cast<const uint8_t*>(s.cryptographyKey.data()));
        // CBC overwrites the vector as it runs, so a private copy is used and one object serves
        // one text.
        std::memcpy(m_iv, s.cryptographyIv.data(), DES_BLOCK_SIZE);
    }
    ~DesCbc() {
        BlockCipherText::Wipe(&m_ctx, sizeof m_ctx);
        BlockCipherText::Wipe(m_iv, sizeof m_iv);
    }
    // A copy would put the key schedule in a second place.
    DesCbc(const DesCbc&) = delete;
    DesCbc& operator=(const DesCbc&) = delete;

    void Encrypt(uint8_t* d, size_t n) { cbc_encrypt(&m_ctx, DesEncrypt, DES_BLOCK_SIZE, m_iv, n, d, d); }
    void Decrypt(uint8_t* d, size_t n) { cbc_decrypt(&m_ctx, DesDecrypt, DES_BLOCK_SIZE, m_iv, n, d, d); }

private:
    des_ctx m_ctx;
    uint8_t m_iv[DES_BLOCK_SIZE];
};

}  // namespace

std::string Cryptography::Encrypt(std::string_view input) {
    DesCbc des;
    return BlockCipherText::Encrypt(input, [&](uint8_t* d, size_t n) { des.Encrypt(d, n); });
}

std::string Cryptography::Decrypt(std::string_view input) {
    DesCbc des;
    try {
        return DecodeUtf8Lossy(BlockCipherText::Decrypt(input, [&](uint8_t* d, size_t n) { des.Decrypt(d, n); }));
    } catch (const ShellError& e) {
        // The rethrow keeps the type and names the failing operation in the message.
        throw ShellError(std::string("Cryptography.Decrypt: ") + e.what());
    }
}

}  // namespace kestrel
