#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/BaseRaycaster.h"
#include "engine/EventSystem.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/UiGeometry.h"
#include "support/EngineFixture.h"
#include "ui/PageCurlBook.h"

using namespace engine;
using kestrel::BookPageGraphic;
using kestrel::PageCurlBook;

namespace {

class PageCurlBookTest : public kestrel::test::EngineFixture {
protected:
    // A book of four pages over 400 x 600 pixels at the screen's bottom-left corner.
    void SetUp() override {
        EngineFixture::SetUp();
        auto go = SceneObject::Create("book");
        auto* rt = go->AddComponent<RectTransform>();
        rt->anchorMin = rt->anchorMax = rt->pivot = {0, 0};
        rt->sizeDelta = {400, 600};
        go->AddComponent<GraphicRaycaster>();
        book = go->AddComponent<PageCurlBook>();
        std::vector<std::shared_ptr<Sprite>> pages;
        for (int i = 0; i < 4; ++i)
            pages.push_back(std::make_shared<Sprite>("p" + std::to_string(i), std::make_shared<Texture2D>("t", 8, 8), Rect{0, 0, 8, 8}));
        book->SetPages(pages);
        book->turnDuration = 0.5f;
        book->listener = [this](const std::string& ev, int from, int to) {
            events.push_back(ev + " " + std::to_string(from) + ">" + std::to_string(to));
        };
    }
    void Drag(Vector2 from, Vector2 to) {
        auto& es = E().GetEventSystem();
        es.PointerDown(from);
        for (int i = 1; i <= 4; ++i) es.PointerMove({from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4});
        es.PointerUp(to);
    }
    double Area(const char* part) {
        const UiMesh& m = book->GetSceneObject().FindChild(part)->GetComponent<BookPageGraphic>()->GetMesh();
        double sum = 0;
        for (int i = 0; i + 2 < m.IndexCount(); i += 3) {
            const Vector3 a = m.Vertices()[m.Indices()[i]].position, b = m.Vertices()[m.Indices()[i + 1]].position,
                          c = m.Vertices()[m.Indices()[i + 2]].position;
            sum += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5;
        }
        return sum;
    }
    PageCurlBook* book = nullptr;
    std::vector<std::string> events;
};

TEST_F(PageCurlBookTest, ADragPastHalfwayTurnsThePage) {
    auto& es = E().GetEventSystem();
    es.PointerDown({380, 300});
    es.PointerMove({300, 310});
    es.PointerMove({180, 320});  // half a page's width: the curl is half done
    EXPECT_TRUE(book->IsTurning());
    EXPECT_NEAR(book->GetProgress(), 0.5f, 1e-4);
    // Mid-turn the page is split at the fold: what the leaf has left shows the next page,
    // and the lifted part lies over it, as large.
    const double page = 400.0 * 600.0;
    EXPECT_NEAR(Area("BookUnderPage") + Area("BookLeafFront"), page, 1);
    EXPECT_NEAR(Area("BookLeafBack"), Area("BookUnderPage"), 1);
    EXPECT_GT(Area("BookUnderPage"), 0.2 * page);
    es.PointerMove({150, 320});
    es.PointerUp({150, 320});
    EXPECT_EQ(book->GetCurrentPage(), 0) << "the turn finishes on its own";
    E().RunSeconds(0.5);
    EXPECT_EQ(book->GetCurrentPage(), 1);
    EXPECT_FALSE(book->IsTurning());
    EXPECT_EQ(events, (std::vector<std::string>{"begin 0>1", "turned 0>1"}));
    EXPECT_NEAR(Area("BookLeafFront"), page, 1);
    EXPECT_EQ(Area("BookUnderPage"), 0);
}

TEST_F(PageCurlBookTest, AShortDragSpringsBackAndBackwardDragsTurnBack) {
    Drag({380, 300}, {250, 300});  // under half a page's width
    E().RunSeconds(0.5);
    EXPECT_EQ(book->GetCurrentPage(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 0>1", "springback 0>1"}));
    // From page 2, a drag from the left half to the right turns back to page 1.
    book->SetCurrentPage(2);
    events.clear();
    Drag({20, 300}, {300, 300});
    E().RunSeconds(0.5);
    EXPECT_EQ(book->GetCurrentPage(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 2>1", "turned 2>1"}));
    // A tap is not a drag: nothing turns.
    events.clear();
    E().GetEventSystem().Click({380, 300});
    E().RunSeconds(0.5);
    EXPECT_TRUE(events.empty());
}

TEST_F(PageCurlBookTest, NoTurnPastEitherEndAndSeveralPagesAtOnce) {
    EXPECT_FALSE(book->FlipBackward()) << "nothing before the first page";
    Drag({20, 300}, {380, 300});
    book->SetCurrentPage(3);
    EXPECT_FALSE(book->FlipForward()) << "nothing after the last page";
    Drag({380, 300}, {20, 300});
    E().RunSeconds(0.5);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(book->GetCurrentPage(), 3);
    // Three pages back in one turn, by time; a second request while it runs is refused.
    EXPECT_TRUE(book->FlipTo(0));
    EXPECT_FALSE(book->FlipForward());
    E().RunSeconds(0.25);
    EXPECT_GT(book->GetProgress(), 0.3f);
    EXPECT_LT(book->GetProgress(), 0.7f);
    E().RunSeconds(0.3);
    EXPECT_EQ(book->GetCurrentPage(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 3>0", "turned 3>0"}));
    EXPECT_FALSE(book->FlipTo(7));
    EXPECT_FALSE(book->FlipTo(-1));
}

}  // namespace
