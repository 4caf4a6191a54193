/*
 * Turns a sprite name into an object name; trimming comes before the cut, so " _x" gives "_x" and
 * not an empty name.
 */
#include "scene/SpriteObjectName.h"

#include "boot/TextUtil.h"

namespace kestrel {

std::string SpriteObjectName(std::string_view spriteName) {
    std::string name = Trim(spriteName);
    const size_t cut = name.find('_');
    if (cut != std::string::npos && cut > 0) name.resize(cut);
    return name;
}

}  // namespace kestrel
