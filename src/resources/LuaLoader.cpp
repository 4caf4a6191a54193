#include "resources/LuaLoader.h"

namespace kestrel {

std::string LuaLoader::BundleAssetName(std::string_view fileName) {
    std::string name(fileName);
    for (char& c : name)
        if (c == '\\' || c == '/') c = '_';
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".lua") != 0) name += ".lua";
    return name + ".bytes";
}

}  // namespace kestrel
