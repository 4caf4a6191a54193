#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

// Text enciphered with a 64-bit block cipher, as the string ciphers write it: the bytes of the
// text, PKCS#7-padded to whole 8-byte blocks, enciphered, then standard Base64 (with "=").
class BlockCipherText {
public:
    static constexpr size_t BLOCK = 8;
    // Transforms whole blocks in place (length is a multiple of BLOCK).
    using BlockFunc = std::function<void(uint8_t* data, size_t length)>;

    // The Base64 text of the padded, enciphered bytes.
    static std::string Encrypt(std::string_view bytes, const BlockFunc& encipher);
    // The deciphered bytes of a Base64 text. ShellError when the text is not Base64, not a whole,
    // non-zero number of blocks, or its padding does not check out.
    static std::string Decrypt(std::string_view base64, const BlockFunc& decipher);

    // Overwrites memory that held key material, in a way the compiler keeps.
    static void Wipe(void* p, size_t n);
};

}  // namespace kestrel
