#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// The object name of a sprite in the image list builders: the name trimmed of surrounding
// white space and cut before its first "_" unless that "_" comes first ("card07_face" and
// "card07_big" give "card07", "_x" stays "_x").
std::string SpriteObjectName(std::string_view spriteName);

}  // namespace kestrel
