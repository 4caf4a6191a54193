// The message URL grammar: the contract between the pages and the scripts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/Log.h"
#include "webview/BrowserPage.h"
#include "webview/WebViewMessage.h"

namespace kestrel::test {
namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

TEST(WebViewMessageTest, Grammar) {
    struct Case {
        const char* raw;
        const char* scheme;
        const char* path;
        Args args;
    };
    const Case cases[] = {
        {"app://callLua/?fn=start&id=1&id=2", "app", "callLua", {{"fn", "start"}, {"id", "1,2"}}},
        {"app://close", "app", "close", {}},
        {"app://close/", "app", "close", {}},
        {"app://close///?", "app", "close", {}},
        {"app://x?a%20b=c%2Cd", "app", "x", {{"a b", "c,d"}}},
        // A "://" in an argument stays where it is.
        {"app://open?url=http://h.invalid/p&x=1", "app", "open", {{"url", "http://h.invalid/p"}, {"x", "1"}}},
        {"app://a://b", "app", "a://b", {}},
        // Keys in the page's order, not sorted; a repeated key keeps its first place.
        {"app://f?z=1&a=2&m=3&z=4", "app", "f", {{"z", "1,4"}, {"a", "2"}, {"m", "3"}}},
        // Empty values, empty keys, parts without "=" (skipped), empty parts.
        {"app://f?v=&=k&flag&&w=1", "app", "f", {{"v", ""}, {"", "k"}, {"w", "1"}}},
        // A value keeps every "=" after the first (Base64 padding).
        {"app://f?data=YQ==&b=x=y", "app", "f", {{"data", "YQ=="}, {"b", "x=y"}}},
        // Text after a second "?" is ignored.
        {"app://f?a=1?b=2", "app", "f", {{"a", "1"}}},
        // Bad escapes stay as they are; "+" is no space.
        {"app://f?a=%&b=%4&c=%zz&d=100%&e=a+b", "app", "f", {{"a", "%"}, {"b", "%4"}, {"c", "%zz"}, {"d", "100%"}, {"e", "a+b"}}},
        // Escapes decode to bytes: UTF-8 passes, a NUL is kept, "%2F" in the path stays a slash.
        {"app://%E4%BD%A0%2F?k=%00", "app", "\xE4\xBD\xA0/", {{"k", std::string(1, '\0')}}},
        {"://nothing", "", "nothing", {}},
    };
    for (const Case& c : cases) {
        WebViewMessage m(c.raw);
        EXPECT_TRUE(m.bParsed) << c.raw;
        EXPECT_EQ(m.RawMessage, c.raw);
        EXPECT_EQ(m.Scheme, c.scheme) << c.raw;
        EXPECT_EQ(m.Path, c.path) << c.raw;
        EXPECT_EQ(m.Args, c.args) << c.raw;
    }
}

TEST(WebViewMessageTest, TextWithoutSchemeIsNoMessage) {
    std::vector<std::string> errors;
    engine::Log::SetMainThread();
    int hook = engine::Log::AddHook([&](const std::string& c, const std::string&, engine::LogLevel l) {
        if (l == engine::LogLevel::eError) errors.push_back(c);
    });
    for (const char* raw : {"", "app:close?a=1", "close"}) {
        WebViewMessage m(raw);
        EXPECT_FALSE(m.bParsed);
        EXPECT_EQ(m.RawMessage, raw);
        EXPECT_TRUE(m.Scheme.empty() && m.Path.empty() && m.Args.empty()) << raw;
    }
    engine::Log::RemoveHook(hook);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[1].find("app:close?a=1"), std::string::npos);
}

TEST(WebViewMessageTest, KeysAndValuesAsTwoArrays) {
    WebViewMessage m("app://f?b=2&a=1&b=3");
    EXPECT_EQ(m.Keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m.Values(), (std::vector<std::string>{"2,3", "1"}));
    ASSERT_NE(m.Arg("a"), nullptr);
    EXPECT_EQ(*m.Arg("a"), "1");
    EXPECT_EQ(m.Arg("c"), nullptr);
}

TEST(WebViewMessageTest, WhichSchemesAreMessages) {
    const std::pair<const char*, bool> cases[] = {
        {"app://x", true},          {"uniapp://x?a=1", true}, {"my-app.v2+x://y", true}, {"tel:123", true},
        {"http://h.invalid/", false}, {"HTTPS://h.invalid/", false}, {"file:///etc/hostname", false},
        {"about:blank", false},     {"data:text/html,x", false}, {"javascript:void(0)", false},
        {"blob:http://h.invalid/x", false}, {"ws://h.invalid", false},          {"", false},               {"1app://x", false},
        {"/relative", false},
    };
    for (auto& [url, bMessage] : cases) EXPECT_EQ(BrowserPage::IsMessageUrl(url), bMessage) << url;
}

}  // namespace
}  // namespace kestrel::test
