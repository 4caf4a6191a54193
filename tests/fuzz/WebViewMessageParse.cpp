// Message URLs come from any page: every text must parse without a fault, the parts must be
// what the grammar says, and a message built from parsed parts (every byte escaped) must parse
// back to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine/Log.h"
#include "webview/WebViewMessage.h"

namespace {

std::string EscapeAll(std::string_view s) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out.push_back('%');
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)once;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const kestrel::WebViewMessage m(raw);
    if (m.RawMessage != raw) std::abort();
    const size_t sep = raw.find("://");
    if (m.bParsed != (sep != std::string_view::npos)) std::abort();
    if (!m.bParsed) {
        if (!m.Scheme.empty() || !m.Path.empty() || !m.Args.empty()) std::abort();
        return 0;
    }
    if (m.Scheme != raw.substr(0, sep)) std::abort();
    std::set<std::string> keys;
    for (auto& [k, v] : m.Args)
        if (!keys.insert(k).second) std::abort();
    if (m.Keys().size() != m.Args.size() || m.Values().size() != m.Args.size()) std::abort();

    std::string rebuilt = "x://" + EscapeAll(m.Path);
    if (!m.Args.empty()) {
        rebuilt += "?";
        for (size_t i = 0; i < m.Args.size(); ++i)
            rebuilt += (i ? "&" : "") + EscapeAll(m.Args[i].first) + "=" + EscapeAll(m.Args[i].second);
    }
    const kestrel::WebViewMessage again(rebuilt);
    if (!again.bParsed || again.Scheme != "x" || again.Path != m.Path || again.Args != m.Args) std::abort();
    if (kestrel::WebViewMessage::PercentDecode(EscapeAll(raw)) != raw) std::abort();
    return 0;
}
