#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EventHandlers.h"
#include "engine/Graphic.h"
#include "engine/Sprite.h"
#include "lua/LuaRef.h"

namespace kestrel {

// One drawn part of a book: a page's sprite over a convex polygon of the page, optionally
// folded over a line (the back of a turning leaf). Made and driven by its PageCurlBook.
class BookPageGraphic : public engine::Graphic {
    KESTREL_COMPONENT(BookPageGraphic, engine::Graphic)
public:
    std::shared_ptr<engine::Sprite> sprite;
    std::vector<engine::Vector2> polygon;  // in the page's local units, unfolded
    bool bFolded = false;                  // drawn reflected across the fold line
    engine::Vector2 foldPoint, foldNormal;
    engine::Rect page;                     // the page rectangle the uv are taken over
    void Set(std::shared_ptr<engine::Sprite> s, std::vector<engine::Vector2> poly, const engine::Rect& pageRect,
             bool bFold, engine::Vector2 point = {}, engine::Vector2 normal = {});
    std::shared_ptr<engine::Texture2D> GetMainTexture() const override;

protected:
    void OnPopulateMesh(engine::UiMesh& mesh, const engine::Rect& localRect) override;
};

// A book of pages (sprites) shown one at a time on its rectangle, turned with a page curl.
//
// A turn lifts the page's bottom-right corner and carries it across the spine (the left edge)
// to the mirrored spot: the fold is the line halfway between the corner's rest and where it is,
// the leaf's part beyond the fold lies over the rest, drawn reflected and tinted with backColor,
// and the next page shows where the leaf has left. A backward turn runs the same way back with
// the previous page as the leaf.
//
// A drag that begins on the right half turns forward, on the left half backward; the corner
// follows the pointer. Released with the curl at least half done (progress >= 0.5), the turn
// completes; below, the page springs back; both finish on their own over the rest of
// turnDuration. FlipForward, FlipBackward and FlipTo(page) turn by time (FlipTo several pages
// at once: the target page is the one under the leaf). A turn that has no page to go to does
// nothing and returns false; so does a request while a turn is running.
//
// Events, to onPageEvent(event, from, to) and the native listener, in this order: "begin"
// when a turn starts, then "turned" (currentPage is then `to`) or "springback" (it stays
// `from`). Pages are 0-based.
class PageCurlBook : public engine::Graphic,
                     public engine::IBeginDragHandler,
                     public engine::IDragHandler,
                     public engine::IEndDragHandler {
    KESTREL_COMPONENT(PageCurlBook, engine::Graphic)
public:
    float turnDuration = 0.5f;  // seconds (unscaled) for a whole turn by time
    bool interactable = true;
    engine::Color backColor{0.8f, 0.8f, 0.8f, 1};
    lua::LuaFunction onPageEvent;
    std::function<void(const std::string& event, int from, int to)> listener;

    const std::vector<std::shared_ptr<engine::Sprite>>& GetPages() const { return m_pages; }
    void SetPages(std::vector<std::shared_ptr<engine::Sprite>> pages);
    int GetPageCount() const { return int(m_pages.size()); }
    int GetCurrentPage() const { return m_current; }
    // Jumps without a turn (no events); clamped to the pages.
    void SetCurrentPage(int page);
    bool IsTurning() const { return m_state != State::eIdle; }
    // How far the running turn is, 0 (not begun) to 1 (done); 0 when none runs.
    float GetProgress() const { return m_state == State::eIdle ? 0.0f : m_progress; }

    bool FlipForward() { return FlipTo(m_current + 1); }
    bool FlipBackward() { return FlipTo(m_current - 1); }
    bool FlipTo(int page);

    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    void Awake() override;
    void Update() override;
    void OnDestroy() override { onPageEvent.Release(); }
    unsigned WantedFrameSteps() const override { return eUpdate; }
    std::shared_ptr<engine::Texture2D> GetMainTexture() const override;

protected:
    void OnPopulateMesh(engine::UiMesh& mesh, const engine::Rect& localRect) override;

private:
    enum class State { eIdle, eDragging, eFinishing, eSpringing };
    bool Begin(int to);
    void Finish(bool bTurned);
    void Notify(const char* event, int from, int to);
    void Layout();
    engine::Vector2 LocalPoint(engine::Vector2 screen) const;
    BookPageGraphic* Part(int i);

    std::vector<std::shared_ptr<engine::Sprite>> m_pages;
    int m_current = 0;
    int m_from = 0, m_to = 0;
    State m_state = State::eIdle;
    float m_progress = 0;  // of the turn from m_from to m_to
    engine::Vector2 m_corner;  // where the lifted corner is, while dragging (local units)
    engine::Ref<engine::SceneObject> m_parts[3];  // under, leaf front, leaf back
};

}  // namespace kestrel
