/*
 * Takes a message URL apart in the constructor and offers its arguments by key or as two lists.
 * The text is split first and each piece decoded afterwards, so an encoded separator such as "%26"
 * stays inside its key or value. Keys and Values walk the same Args, so equal positions belong
 * together.
 */
#include "webview/WebViewMessage.h"

#include <unordered_map>

#include "engine/Log.h"

namespace kestrel {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string WebViewMessage::PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int hi = -1, lo = -1;
        // Both digits must lie inside the text: "%2F" has size 3 and decodes to 2 * 16 + 15 = 47,
        // "/", while "%2" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            hi = HexValue(text[i + 1]);
            lo = HexValue(text[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out.push_back(char(hi * 16 + lo));
            // Skips the two digits; decoded bytes are not scanned again, so "%2541" becomes "%41".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

WebViewMessage::WebViewMessage(std::string_view raw) : RawMessage(raw) {
    const size_t sep = raw.find("://");
    if (sep == std::string_view::npos) {
        engine::Log::Error("WebViewMessage: not a message URL, no \"://\" in \"" + RawMessage + "\"");
        return;
    }
    bParsed = true;
    Scheme = std::string(raw.substr(0, sep));
    std::string_view rest = raw.substr(sep + 3);

    const size_t q = rest.find('?');
    std::string_view path = rest.substr(0, q);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Decoded after the trimming, so "close%2F/" gives "close/".
    Path = PercentDecode(path);
    if (q == std::string_view::npos) return;

    std::string_view query = rest.substr(q + 1);
    std::unordered_map<std::string, size_t> index;  // key -> its place in Args
    query = query.substr(0, query.find('?'));
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        // The last part needs its own case: npos + 1 wraps to 0, and the loop would read the same
        // text forever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = PercentDecode(part.substr(0, eq));
        std::string value = PercentDecode(part.substr(eq + 1));
        // Stores positions, which stay right when Args grows. For "a=1&b=2&a=3", a takes place 0
        // and b place 1; the third part finds a at 0 and makes its value "1,3".
        auto [it, bNew] = index.try_emplace(key, Args.size());
        if (bNew) {
            Args.emplace_back(std::move(key), std::move(value));
        } else {
            std::string& joined = Args[it->second].second;
            joined += ',';
            joined += value;
        }
    }
}

// The pointer leads into Args, so it lasts only while the message lives and Args is unchanged.
const std::string* WebViewMessage::Arg(std::string_view key) const {
    for (auto& [k, v] : Args)
        if (k == key) return &v;
    return nullptr;
}

std::vector<std::string> WebViewMessage::Keys() const {
    std::vector<std::string> out;
    out.reserve(Args.size());
    for (auto& a : Args) out.push_back(a.first);
    return out;
}

std::vector<std::string> WebViewMessage::Values() const {
    std::vector<std::string> out;
    out.reserve(Args.size());
    for (auto& a : Args) out.push_back(a.second);
    return out;
}

}  // namespace kestrel
