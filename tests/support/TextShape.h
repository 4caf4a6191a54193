#pragma once
#include <string_view>

namespace kestrel::test {

// True when `text` has exactly the shape of `pattern`: each '#' stands for one ASCII digit,
// every other character for itself. The tests check stamps and identifiers with it instead of
// std::regex, whose GCC 12 implementation warns (maybe-uninitialized) under the sanitizers.
inline bool HasShape(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool bDigit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '#' ? !bDigit : text[i] != pattern[i]) return false;
    }
    return true;
}

}  // namespace kestrel::test
