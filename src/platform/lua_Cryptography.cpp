/*
 * Offers Cryptography's Encrypt and Decrypt to Lua, with a nil text turned into a ShellError that
 * names the function called.
 */
#include "boot/ShellError.h"
#include "platform/Cryptography.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(Cryptography) {
    using C = kestrel::Cryptography;
    // The returned reference points into the calling lambda's own parameter, so it is valid just
    // for that call.
    auto text = [](const std::optional<std::string>& input, const char* fn) -> const std::string& {
        if (!input) throw ShellError(std::string("Cryptography.") + fn + ": the text is nil");
        return *input;
    };
    b.StaticClass("Cryptography")
        .Function("Encrypt", [text](std::optional<std::string> input) { return C::Encrypt(text(input, "Encrypt")); })
        .Function("Decrypt", [text](std::optional<std::string> input) { return C::Decrypt(text(input, "Decrypt")); });
}

}  // namespace kestrel::lua
