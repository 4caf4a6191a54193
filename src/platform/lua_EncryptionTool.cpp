/*
 * Offers EncryptionTool's two functions to Lua.
 */
#include "platform/EncryptionTool.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(EncryptionTool) {
    using E = kestrel::EncryptionTool;
    // Absent arguments are passed on unchecked: EncryptString raises a ShellError for them,
    // DecryptString logs an error and gives "".
    b.StaticClass("EncryptionTool")
        .Function("EncryptString", [](std::optional<std::string> str, std::optional<std::string> key) {
            return E::EncryptString(str, key);
        })
        .Function("DecryptString", [](std::optional<std::string> str, std::optional<std::string> key) {
            return E::DecryptString(str, key);
        });
}

}  // namespace kestrel::lua
