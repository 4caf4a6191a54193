// Cipher text from a store or a script: deciphering never crashes and never passes off a bad
// text as success; enciphering and deciphering give the text back (as UTF-8 reads it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "platform/Cryptography.h"
#include "platform/EncryptionTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        kestrel::Cryptography::Decrypt(input);
    } catch (const kestrel::ShellError&) {
    }
    const std::string text = kestrel::DecodeUtf8Lossy(input);
    if (kestrel::Cryptography::Decrypt(kestrel::Cryptography::Encrypt(input)) != text) std::abort();
    const std::string key = input.substr(0, input.size() / 2);
    if (kestrel::EncryptionTool::DecryptString(kestrel::EncryptionTool::EncryptString(input, key), key) != text) std::abort();
    return 0;
}
