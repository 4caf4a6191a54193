#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {

// A message a page sends the hall: the URL of a navigation to a non-web scheme,
// "scheme://path?key=value&key=value", taken apart.
//   - The scheme is the text before the first "://"; everything after it is path and
//     arguments, so a "://" inside an argument stays where it is.
//   - The path is the text up to the first "?", trailing "/" removed, percent-decoded.
//   - The arguments are the text between the first and a second "?" (what follows a second
//     "?" is ignored), split at "&"; a part without "=" is skipped, otherwise the key is the
//     text before the first "=" and the value all text after it, both percent-decoded.
//   - A key given again gets its values joined with ",", and keeps the place of its first
//     appearance: Args lists the keys in the page's order.
//   - Percent-decoding turns "%" and two hex digits into that byte; a "%" without two hex
//     digits after it stays as it is. "+" is not a space.
// A text without "://" is no message: it keeps its raw text and has no path and no arguments
// (an error line names it).
struct WebViewMessage {
    std::string RawMessage;
    std::string Scheme;
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Args;
    bool bParsed = false;

    WebViewMessage() = default;
    explicit WebViewMessage(std::string_view raw);

    // The value of a key, or null.
    const std::string* Arg(std::string_view key) const;
    std::vector<std::string> Keys() const;
    std::vector<std::string> Values() const;

    static std::string PercentDecode(std::string_view text);
};

}  // namespace kestrel
