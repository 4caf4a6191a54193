#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// The script file loader of a facade's Lua VM.
class LuaLoader {
public:
    // The asset name of a script file inside the script bundle: backslashes become slashes,
    // slashes underscores, ".lua" is appended unless present, then ".bytes"
    // ("BaseLogic/Main.lua" -> "BaseLogic_Main.lua.bytes").
    static std::string BundleAssetName(std::string_view fileName);
};

}  // namespace kestrel
