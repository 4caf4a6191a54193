/*
 * Wraps a caller-supplied in-place block cipher with padding and Base64, so that text of any
 * length becomes printable cipher text and back. Decrypt undoes the steps of Encrypt in reverse
 * order.
 */
#include "platform/BlockCipherText.h"

#include <cstring>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"

namespace kestrel {

std::string BlockCipherText::Encrypt(std::string_view bytes, const BlockFunc& encipher) {
    const size_t pad = BLOCK - bytes.size() % BLOCK;  // 1..8: a whole block when already aligned
    std::string buf;
    buf.reserve(bytes.size() + pad);
    buf.append(bytes);
    // Each pad byte holds the pad length: 5 bytes gain three bytes of 3, and 8 bytes gain eight of
    // 8, so Decrypt learns from the last byte how much to remove.
    buf.append(pad, static_cast<char>(pad));
    encipher(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    return EncodeBase64(buf);
}

std::string BlockCipherText::Decrypt(std::string_view base64, const BlockFunc& decipher) {
    auto bytes = DecodeBase64(base64);
    if (!bytes) throw ShellError("the cipher text is not Base64");
    // Ruling out the empty buffer here is what allows the back() below.
    if (bytes->empty() || bytes->size() % BLOCK != 0)
        throw ShellError("the cipher text is " + std::to_string(bytes->size()) + " bytes, not a whole number of " +
                         std::to_string(BLOCK) + "-byte blocks");
    std::string& buf = *bytes;
    decipher(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    const auto pad = static_cast<uint8_t>(buf.back());
    bool bOk = pad >= 1 && pad <= BLOCK;
    for (size_t i = 0; bOk && i < pad; ++i) bOk = static_cast<uint8_t>(buf[buf.size() - 1 - i]) == pad;
    if (!bOk) throw ShellError("the padding of the deciphered text is invalid (wrong key or damaged text)");
    buf.resize(buf.size() - pad);
    return std::move(buf);
}

void BlockCipherText::Wipe(void* p, size_t n) {
    // Volatile writes must be carried out even when nothing reads the memory again.
    volatile auto* v = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace kestrel
