/*
 * Checks how link mark-up turns into drawn text, link records and clickable rectangles, and what a
 * click on them does. The fixture builds a text whose local units equal screen pixels, so the
 * centre of a link's rectangle can be passed straight to the event system as a pointer position.
 * Hrefs reported by the listener gather in one vector that the tests compare in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/BaseRaycaster.h"
#include "engine/Engine.h"
#include "engine/EventSystem.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/EngineTestSupport.h"
#include "support/EngineFixture.h"
#include "ui/HyperlinkText.h"
#include "ui/TextSpacing.h"

using namespace engine;
using kestrel::HyperlinkText;

namespace {

class HyperlinkTextTest : public kestrel::test::EngineFixture {
protected:
    // A text over the screen's bottom-left 800 x 200 pixels (local units = screen pixels).
    HyperlinkText* Make(const std::string& markup) {
        auto go = SceneObject::Create("links");
        auto* rt = go->AddComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = rt->pivot = {0, 0};
        rt->sizeDelta = {800, 200};
        go->AddComponent<GraphicRaycaster>();
        auto* h = go->AddComponent<HyperlinkText>();
        h->fontSize = 24;
        h->SetText(markup);
        h->hrefListener = [this](const std::string& href) { clicked.push_back(href); };
        return h;
    }
    static Vector2 Centre(const Rect& r) { return {r.x + r.width * 0.5f, r.y + r.height * 0.5f}; }
    std::vector<std::string> clicked;
};

// Indexes count characters of the drawn text, with the end one past the last: in "Go first or
// second!" the word first covers 3 to 7, giving 3 and 8, and second begins at 12.
TEST_F(HyperlinkTextTest, TwoLinksAClickOnEachAndBetween) {
    HyperlinkText* h = Make("Go <a href=http://h.invalid/first>first</a> or <a href=\"second\">second</a>!");
    EXPECT_EQ(h->GetDrawnText(), "Go first or second!");
    const auto& links = h->GetHyperlinkInfo();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].name, "http://h.invalid/first");
    EXPECT_EQ(links[0].text, "first");
    EXPECT_EQ(links[0].startIndex, 3);
    EXPECT_EQ(links[0].endIndex, 8);
    EXPECT_EQ(links[1].name, "second") << "quotes around the address are dropped";
    EXPECT_EQ(links[1].startIndex, 12);
    ASSERT_EQ(links[0].boxes.size(), 1u);
    ASSERT_EQ(links[1].boxes.size(), 1u);
    // The rectangles come from the characters' quads.
    const UiMesh& m = h->GetMesh();
    // Four vertices make a character, so character 3 starts at vertex 12, and vertex 70 is a
    // right-hand corner of character 17, the d of second.
    EXPECT_FLOAT_EQ(links[0].boxes[0].x, m.GetVertex(3 * 4).position.x);
    EXPECT_FLOAT_EQ(links[1].boxes[0].x + links[1].boxes[0].width, m.GetVertex(17 * 4 + 2).position.x);
    // Underlines: one bar per rectangle, after the characters' quads.
    EXPECT_EQ(m.VertexCount(), (19 + 2) * 4);
    const Vector2 first = Centre(links[0].boxes[0]), second = Centre(links[1].boxes[0]);
    const Vector2 between{(links[0].boxes[0].x + links[0].boxes[0].width + links[1].boxes[0].x) * 0.5f, first.y};
    E().GetEventSystem().Click(first);
    E().GetEventSystem().Click(between);
    E().GetEventSystem().Click(second);
    EXPECT_EQ(clicked, (std::vector<std::string>{"http://h.invalid/first", "second"}));
    EXPECT_TRUE(E().GetAppState().openedUrls.empty()) << "no jump without bAutoJump";
    h->bAutoJump = true;
    kestrel::test::LogCapture log;
    E().GetEventSystem().Click(first);
    EXPECT_EQ(E().GetAppState().openedUrls, (std::vector<std::string>{"http://h.invalid/first"}));
    EXPECT_EQ(log.Count(LogLevel::eWarning), 1) << "the headless host has no browser and says so";
}

TEST_F(HyperlinkTextTest, MarkupThatDoesNotCloseOrNestsIsShownAsText) {
    struct Case {
        const char* markup;
        const char* drawn;
        std::vector<std::string> links;
    };
    // A link ends at the first closing tag, so in the nested case the inner opening tag becomes
    // part of x's text and the last closing tag is left over. An empty address is no link, while
    // an empty text still gives a link, z, with nothing drawn.
    for (const Case& c : {Case{"<a href=x>open", "<a href=x>open", {}},
                          Case{"<a href=x>a<a href=y>b</a></a>", "a<a href=y>b</a>", {"x"}},
                          Case{"<a href=>empty</a> <a href=z></a>", "<a href=>empty</a> ", {"z"}},
                          Case{"</a><a href=q>ok</a><a", "</a>ok<a", {"q"}},
                          Case{"plain", "plain", {}}}) {
        SCOPED_TRACE(c.markup);
        HyperlinkText* h = Make(c.markup);
        EXPECT_EQ(h->GetDrawnText(), c.drawn);
        std::vector<std::string> names;
        for (auto& l : h->GetHyperlinkInfo()) names.push_back(l.name);
        EXPECT_EQ(names, c.links);
        EXPECT_EQ(h->GetMesh().VertexCount() % 4, 0);
        DestroyImmediate(&h->GetSceneObject());
    }
}

TEST_F(HyperlinkTextTest, AnotherPatternALinkOverTwoLinesAndNoUnderlines) {
    HyperlinkText* h = Make("[url=one]first line\nsecond[/url] tail");
    EXPECT_TRUE(h->GetHyperlinkInfo().empty());
    // Group 1 is the address and group 2 the text; [\s\S] is needed because a dot would not match
    // the line break inside the link.
    h->SetHrefRegex(R"(\[url=([^\]]+)\]([\s\S]*?)\[/url\])");
    h->bShowUnline = false;
    // bShowUnline is written directly as a field, so the rebuild is asked for by hand.
    h->SetVerticesDirty();
    EXPECT_EQ(h->GetDrawnText(), "first line\nsecond tail");
    const auto& links = h->GetHyperlinkInfo();
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(links[0].boxes.size(), 2u) << "one rectangle per line";
    EXPECT_GT(links[0].boxes[0].y, links[0].boxes[1].y);
    // 10 characters, the line break, 6 and 5 make 22; the line break has a quad too.
    EXPECT_EQ(h->GetMesh().VertexCount(), 22 * 4) << "no underline quads";
    E().GetEventSystem().Click(Centre(links[0].boxes[1]));
    EXPECT_EQ(clicked, (std::vector<std::string>{"one"}));
    // Patterns that cannot serve are refused and the old one kept.
    EXPECT_THROW(h->SetHrefRegex("(unclosed"), std::invalid_argument);
    // This one compiles as a regex but has one group where the working pattern has two.
    EXPECT_THROW(h->SetHrefRegex("<a href=(.*)>"), std::invalid_argument);
    EXPECT_EQ(h->GetHrefRegex(), R"(\[url=([^\]]+)\]([\s\S]*?)\[/url\])");
}

TEST_F(HyperlinkTextTest, LinkRectanglesFollowTheSpacingEffect) {
    HyperlinkText* h = Make("ab<a href=x>cd</a>");
    const float before = h->GetHyperlinkInfo()[0].boxes[0].x;
    h->GetSceneObject().AddComponent<kestrel::TextSpacing>()->_textSpacing = 30;
    E().RunFrames(1);
    // a and b stand before the link, and each pushes it by 30: 2 * 30 = 60.
    EXPECT_NEAR(h->GetHyperlinkInfo()[0].boxes[0].x, before + 60, 1e-3);
}

}  // namespace
