/*
 * Builds prefab documents for a loading screen in memory and returns them as JSON text. Small
 * helpers each produce one component, Node combines components with a name and optional children,
 * and larger builders nest those nodes into the panel, the language branches and the whole screen.
 * Both public functions end in Document, which adds the version wrapper and serialises the tree.
 * The texts come from two constant tables, so both languages get the same structure and differ
 * only in wording.
 */
#include "ui/DefaultLoadingLayout.h"

#include <array>

#include <nlohmann/json.hpp>

namespace kestrel {

namespace {

using nlohmann::json;

// The pointers refer to string literals, which live as long as the program, so nothing here owns
// or frees them.
struct LangTexts {
    const char* retry;
    const char* quit;
    std::array<const char*, 7> tips;  // tip0..tip6, read by index
};

// The position of a text in tips is its meaning, so both tables must keep the same order. The {0}
// style placeholders are passed on unfilled and must survive translation with their numbers.
const LangTexts kChinese{"重试", "退出",
                         {"网络连接异常，请检查网络后重试。", "当前没有网络，请连接网络后重试。",
                          "网络正常，但更新服务器暂时无法访问，请稍后重试。", "正在校验资源 {0} / {1}",
                          "正在解压资源 {0} / {1}", "{0:N2}%", "正在下载 {0} MB / {1} MB  {2} KB/s"}};
const LangTexts kEnglish{"Retry", "Quit",
                         {"The network connection failed. Check it and retry.",
                          "There is no network connection. Connect and retry.",
                          "The network works, but the update server does not answer. Retry later.",
                          "Checking resources {0} / {1}", "Unpacking resources {0} / {1}", "{0:N2}%",
                          "Downloading {0} MB / {1} MB  {2} KB/s"}};

json Rect(float w, float h) { return {{"type", "RectTransform"}, {"properties", {{"sizeDelta", {w, h}}}}}; }
// Spans its parent, less inset pixels on each side.
json Stretch(float inset) {
    // With the anchors on the parent's opposite corners, sizeDelta is added to the parent's size.
    // An inset of 3 gives -6 on both axes, so inside the 800 x 24 slider the fill area measures
    // 794 x 18.
    return {{"type", "RectTransform"},
            {"properties", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"sizeDelta", {-2 * inset, -2 * inset}}}}};
}
json Colour(float r, float g, float b, float a) { return {{"type", "Image"}, {"properties", {{"color", {r, g, b, a}}}}}; }
json Label(const std::string& text, int size) {
    return {{"type", "Text"},
            {"properties", {{"text", text}, {"fontSize", size}, {"alignment", "MiddleCenter"}, {"color", {1, 1, 1, 1}}}}};
}
// Children and position are written only when given: an empty array or a null leaves the key out
// of the document altogether.
json Node(const std::string& name, json components, json children = json::array(), json position = nullptr) {
    json n = {{"name", name}, {"components", std::move(components)}};
    if (!children.empty()) n["children"] = std::move(children);
    if (!position.is_null()) n["position"] = std::move(position);
    return n;
}

json NoNetTip(const LangTexts& t) {
    auto button = [&](const char* name, const char* label, float x) {
        // The doubled braces around Button matter. The json library turns a list of string and
        // value pairs into an object, while a single pair of braces would give the array ["type",
        // "Button"].
        return Node(name, {Rect(160, 48), Colour(0.2f, 0.45f, 0.8f, 1), {{"type", "Button"}}},
                    {Node("Label", {Rect(160, 48), Label(label, 22)})}, {x, -90, 0});
    };
    // The buttons sit at x -120 and 120, so their origins are 240 apart; at 160 wide each, that
    // leaves a gap of 80 between them.
    json panel = Node("NoNetTip", {Rect(700, 300), Colour(0, 0, 0, 0.85f)},
                      {Node("Text", {Rect(640, 120), Label("", 24)}, json::array(), {0, 50, 0}),
                       button("btnRetry", t.retry, -120), button("btnQuit", t.quit, 120)});
    // The panel is written inactive, also when it is issued alone, so whoever instantiates it has
    // to activate it before it can be seen.
    panel["active"] = false;
    return panel;
}

json LangRoot(const char* lang, const LangTexts& t) {
    json tips = json::array();
    // The node name carries the array index: tips[3], the resource checking text, becomes "tip3"
    // in both languages.
    for (size_t i = 0; i < t.tips.size(); ++i)
        tips.push_back(Node("tip" + std::to_string(i), {Rect(10, 10), Label(t.tips[i], 20)}));
    json tipRoot = Node("Tip", json::array(), tips);
    tipRoot["active"] = false;  // texts the screen reads, never shown as they stand
    return Node(lang, json::array(),
                {Node("Text", {Rect(900, 40), Label("", 22)}, json::array(), {0, -60, 0}),
                 Node("percent", {Rect(200, 40), Label("", 22)}, json::array(), {0, 30, 0}), NoNetTip(t), tipRoot});
}

// dump() throws on text that is not valid UTF-8, so the tables above depend on this source file
// being compiled as UTF-8.
std::string Document(json root) { return json{{"version", 1}, {"root", std::move(root)}}.dump(); }

}  // namespace

std::string DefaultLoadingLayout::Json() {
    // The bar: a dark track with a fill that the slider stretches to its value.
    json slider = Node("Slider",
                       {Rect(800, 24), Colour(0.16f, 0.19f, 0.25f, 1),
                        {{"type", "Slider"},
                         {"properties", {{"minValue", 0}, {"maxValue", 1}, {"value", 0}, {"interactable", false}, {"transition", "None"}}}}},
                       {Node("Fill Area", {Stretch(3)}, {Node("Fill", {Stretch(0), Colour(0.25f, 0.62f, 0.95f, 1)})})},
                       {0, -10, 0});
    // Both language branches are always included, and neither is marked inactive here.
    json root = Node("root", json::array(),
                     {Node("Background", {Rect(1280, 720), Colour(0.08f, 0.1f, 0.14f, 1)}), slider,
                      Node("Lang", json::array(), {LangRoot("ch", kChinese), LangRoot("en", kEnglish)})});
    return Document(Node("LoadingUI2", {Rect(1280, 720)}, {root}));
}

std::string DefaultLoadingLayout::NoNetTipJson(const std::string& lang) {
    // The comparison is exact, so "EN" or an empty string gets the Chinese labels.
    return Document(NoNetTip(lang == "en" ? kEnglish : kChinese));
}

}  // namespace kestrel
