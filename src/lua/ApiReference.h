#pragma once
// The script reference written from an ApiRegistry: a Markdown page for reading and a Lua
// language-server annotation file (---@class / ---@field / ---@param stubs) for editors.
#include <string>

#include "lua/ApiRegistry.h"

namespace kestrel::lua {

// `header` is a paragraph put first (how the file was made and how to make it again).
std::string WriteApiMarkdown(const ApiRegistry& api, const std::string& header);
std::string WriteApiAnnotations(const ApiRegistry& api, const std::string& header);

}  // namespace kestrel::lua
