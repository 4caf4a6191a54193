/*
 * Checks the path of a prefab from JSON text to a live object tree and back. FromJson validates
 * the text and reports the first failure through its error string, Instantiate builds a separate
 * tree on each call, and FromSceneObject with ToJson turns a live tree into text again. Problems
 * that depend on the running program, such as an unknown component class or a sprite that cannot
 * be resolved, come up only at Instantiate and go to the log. The fixture collects those messages
 * so that tests can check them or require that there are none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Button.h"
#include "engine/ComponentRegistry.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Prefab.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/Slider.h"
#include "engine/Text.h"
#include "support/EngineFixture.h"

using namespace engine;

namespace {

class PrefabTest : public kestrel::test::EngineFixture {
protected:
    // The base set-up runs first and the hook comes off before the base tear-down, so the hook is
    // registered only while the fixture is fully up. It captures this, and must not outlive the
    // test object.
    void SetUp() override {
        EngineFixture::SetUp();
        m_hook = Log::AddHook([this](const std::string& c, const std::string&, LogLevel l) {
            // Relies on LogLevel values rising with severity from eWarning on.
            if (l >= LogLevel::eWarning) m_errors.push_back(c);
        });
    }
    void TearDown() override {
        Log::RemoveHook(m_hook);
        EngineFixture::TearDown();
    }
    int m_hook = 0;
    // Kept in logging order, which lets a test check messages by index.
    std::vector<std::string> m_errors;
};

// Records what its Awake saw, to show that a prefab's tree is complete before anything wakes.
class AwakeProbe : public Behaviour {
    KESTREL_COMPONENT(AwakeProbe, Behaviour)
public:
    void Awake() override { childrenAtAwake = int(GetSceneObject().GetChildCount()); }
    // -1 means Awake has not run, which differs from 0, an Awake that saw no children.
    int childrenAtAwake = -1;
};

// One root with three children, picked to cover the different kinds of value: vectors, whole and
// fractional numbers, booleans, non-ASCII text, an enum and a sprite given by name, an inactive
// object, a disabled component, and a component with no properties at all.
const char* kLayout = R"({
  "version": 1,
  "root": {
    "name": "Loading", "layer": 5, "position": [1, 2, 3], "scale": [2, 2, 2],
    "components": [{"type": "RectTransform", "properties": {"sizeDelta": [1280, 720]}}],
    "children": [
      {"name": "Slider", "components": [
         {"type": "Slider", "properties": {"minValue": 0, "maxValue": 10, "wholeNumbers": true, "value": 4}}]},
      {"name": "Title", "active": false, "tag": "Loading", "components": [
         {"type": "Text", "enabled": false, "properties": {"text": "加载中", "fontSize": 28,
           "color": [1, 0.5, 0], "alignment": "MiddleCenter", "raycastTarget": false}}]},
      {"name": "Icon", "rotation": [0, 0, 90], "components": [
         {"type": "Image", "properties": {"sprite": "icon", "alphaHitTestMinimumThreshold": 0.1}},
         {"type": "Button"}]}
    ]
  }
})";

}  // namespace

TEST_F(PrefabTest, RoundTripKeepsTreeComponentsAndProperties) {
    std::string err;
    auto p = Prefab::FromJson("LoadingUI", kLayout, &err);
    ASSERT_TRUE(p) << err;
    auto sprite = std::make_shared<Sprite>("icon", nullptr, Rect{0, 0, 16, 16});
    // The JSON holds only the sprite's name. The resolver turns it into an object during
    // Instantiate, so it has to be set before that call.
    p->SetSpriteResolver([&](const std::string& n) { return n == "icon" ? sprite : nullptr; });

    auto o = p->Instantiate(nullptr);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->GetLayer(), 5);
    EXPECT_EQ(o->GetTransform().localPosition, (Vector3{1, 2, 3}));
    EXPECT_EQ(o->GetTransform().localScale, (Vector3{2, 2, 2}));
    EXPECT_EQ(o->GetComponent<RectTransform>()->sizeDelta, (Vector2{1280, 720}));
    auto* slider = o->Find("Slider")->GetComponent<Slider>();
    EXPECT_FLOAT_EQ(slider->GetValue(), 4);
    EXPECT_TRUE(slider->GetWholeNumbers());
    auto* title = o->Find("Title");
    EXPECT_FALSE(title->IsActiveSelf());
    EXPECT_EQ(title->GetTag(), "Loading");
    auto* text = title->GetComponent<Text>();
    EXPECT_EQ(text->GetText(), "加载中");
    EXPECT_EQ(text->fontSize, 28);
    // The layout gives three numbers for the colour, and the missing alpha becomes 1.
    EXPECT_EQ(text->color, (Color{1, 0.5f, 0, 1}));
    EXPECT_EQ(text->alignment, TextAnchor::eMiddleCenter);
    EXPECT_FALSE(text->IsEnabled());
    EXPECT_FALSE(text->raycastTarget);
    auto* icon = o->Find("Icon");
    EXPECT_EQ(icon->GetTransform().localEulerAngles, (Vector3{0, 0, 90}));
    EXPECT_EQ(icon->GetComponent<Image>()->GetSprite(), sprite);
    EXPECT_FLOAT_EQ(icon->GetComponent<Image>()->alphaHitTestMinimumThreshold, 0.1f);
    EXPECT_TRUE(icon->GetComponent<Button>());

    // Live tree -> prefab -> JSON -> prefab -> JSON is stable, and equals the loaded form.
    auto captured = Prefab::FromSceneObject(*o);
    const std::string once = captured->ToJson();
    auto again = Prefab::FromJson("again", once, &err);
    ASSERT_TRUE(again) << err;
    EXPECT_EQ(again->ToJson(), once);
    // Captures a second, fresh instance. Any difference from the first would mean that
    // instantiating had changed the prefab or that the copies share state.
    EXPECT_EQ(Prefab::FromSceneObject(*p->Instantiate(nullptr))->ToJson(), once);
    EXPECT_NE(once.find("\"color\": [\n"), std::string::npos);
    EXPECT_NE(once.find("0.1"), std::string::npos);  // floats are written in their short form
    // 0.1f is not exactly 0.1; widened to double and printed in full it would read 0.10000000149
    // and so on, which this line rules out.
    EXPECT_EQ(once.find("0.10000"), std::string::npos);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(PrefabTest, InstantiatingTwiceGivesIndependentTreesBuiltBeforeTheyWake) {
    // Prefabs name components by class, so the test's own class must be registered before
    // Instantiate can create it.
    ComponentRegistry::Register<AwakeProbe>();
    auto p = Prefab::FromJson("p", R"({"version":1,"root":{"name":"R","components":[{"type":"AwakeProbe"}],
        "children":[{"name":"A","components":[{"type":"Text","properties":{"text":"a"}}]},{"name":"B"}]}})");
    ASSERT_TRUE(p);
    auto parent = SceneObject::Create("UIRoot");
    auto one = p->Instantiate(parent.Get());
    auto two = p->Instantiate(parent.Get());
    ASSERT_TRUE(one && two);
    EXPECT_EQ(parent->GetChildCount(), 2u);
    EXPECT_EQ(one->GetParent(), parent.Get());
    // Both A and B were attached when the root woke. Waking each object as it was created would
    // have given 0 here.
    EXPECT_EQ(one->GetComponent<AwakeProbe>()->childrenAtAwake, 2);
    one->Find("A")->GetComponent<Text>()->SetText("changed");
    EXPECT_EQ(two->Find("A")->GetComponent<Text>()->GetText(), "a");
    DestroyImmediate(one.Get());
    // The handle itself turns false once its object is destroyed, so it can be tested without
    // touching the dead object.
    EXPECT_FALSE(one);
    EXPECT_EQ(two->Find("A")->GetComponent<Text>()->GetText(), "a");
    // Destroying an instance leaves the prefab usable for more.
    EXPECT_TRUE(p->Instantiate(nullptr));
}

TEST_F(PrefabTest, BadInputIsRefusedWithAnError) {
    struct Case { const char* json; const char* expect; };
    // Each input is paired with a piece of the error it must cause, moving from broken syntax
    // through the top-level keys and the object fields to component properties.
    // 18446744073709551615 is 2^64 - 1, which would turn into -1 if it were narrowed to a signed
    // integer before the range check. Layer 40 is an integer but out of range, and gets the same
    // message as a wrong type. In "r/c:" the error names the failing object by its path from the
    // root.
    const Case cases[] = {
        {"", "not valid JSON"},
        {R"({"version":1,"root":{"name":"a",)", "not valid JSON"},
        {"[1,2]", "must be an object"},
        {R"({"root":{}})", "\"version\" missing"},
        {R"({"version":2,"root":{}})", "unsupported version 2"},
        {R"({"version":1})", "\"root\" missing"},
        {R"({"version":1,"root":{},"extra":1})", "unknown key \"extra\""},
        {R"({"version":1,"root":{"name":5}})", "\"name\" must be a string"},
        {R"({"version":1,"root":{"name":"r","children":[{"name":"c","position":[1,2]}]}})", "r/c: \"position\" must be [x, y, z]"},
        {R"({"version":1,"root":{"layer":40}})", "\"layer\" must be an integer"},
        {R"({"version":1,"root":{"children":{}}})", "\"children\" must be an array"},
        {R"({"version":1,"root":{"components":[{"properties":{}}]}})", "component without \"type\""},
        {R"({"version":1,"root":{"components":[{"type":"Text","properties":{"fontSize":"big"}}]}})",
         "Text property \"fontSize\": expected a 32-bit integer"},
        {R"({"version":1,"root":{"components":[{"type":"Text","properties":{"fontSize":18446744073709551615}}]}})",
         "expected a 32-bit integer"},
        {R"({"version":1,"root":{"layer":18446744073709551615}})", "\"layer\" must be an integer"},
        {R"({"version":1,"root":{"components":[{"type":"Text","properties":{"colour":[1,1,1]}}]}})",
         "Text has no property \"colour\""},
        {R"({"version":1,"root":{"components":[{"type":"Text","properties":{"alignment":"Middle"}}]}})",
         "unknown value \"Middle\""},
        {R"({"version":1,"root":{"components":[{"type":"Slider","properties":{"value":[1]}}]}})", "expected a number"},
        {R"({"version":1,"root":{"components":[{"type":"Image","properties":{"sprite":3}}]}})", "expected a sprite name"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(Prefab::FromJson("bad", c.json, &err)) << c.json;
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.json << " -> " << err;
        // The error starts with the name passed to FromJson, so a message can be traced to its
        // prefab.
        EXPECT_EQ(err.rfind("prefab bad: ", 0), 0u) << err;
    }
    // A tree nested past the limit is refused, not cut.
    std::string deep = R"({"version":1,"root":)";
    // Each round opens an object and its children array, and the second loop closes as many, so
    // the text is valid JSON 601 objects deep and only the depth limit can reject it.
    for (int i = 0; i < 600; ++i) deep += R"({"children":[)";
    deep += "{}";
    for (int i = 0; i < 600; ++i) deep += "]}";
    deep += "}";
    std::string err;
    EXPECT_FALSE(Prefab::FromJson("deep", deep, &err));
    EXPECT_NE(err.find("nested deeper than"), std::string::npos) << err;
}

TEST_F(PrefabTest, UnknownClassesAndMissingSpritesAreReportedWhenInstantiated) {
    auto p = Prefab::FromJson("p", R"({"version":1,"root":{"name":"R","components":[
        {"type":"NoSuchComponent","properties":{"x":1}},{"type":"Image","properties":{"sprite":"gone"}}]}})");
    // Loading succeeds even though the class is unknown, because class names are looked up only at
    // Instantiate.
    ASSERT_TRUE(p);
    p->SetSpriteResolver([](const std::string&) { return nullptr; });
    auto o = p->Instantiate(nullptr);
    ASSERT_TRUE(o);
    // The unknown component is left out, and the Image after it is still built.
    ASSERT_EQ(o->Components().size(), 1u);
    auto* img = o->GetComponent<Image>();
    EXPECT_FALSE(img->GetSprite());
    EXPECT_EQ(img->GetSpriteName(), "gone");  // kept for a later resolve or a re-save
    // The messages follow the order of the components in the JSON: the class first, then the
    // sprite.
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_NE(m_errors[0].find("unknown component class NoSuchComponent on R"), std::string::npos);
    EXPECT_NE(m_errors[1].find("sprite not found: gone"), std::string::npos);

    p->DestroyAsset();
    // p still points to a Prefab after DestroyAsset, but Instantiate now returns an empty handle.
    EXPECT_FALSE(p->Instantiate(nullptr));
}
