/*
 * Draws a book page turning by folding one leaf along a straight line that sweeps across the page.
 * Begin records the two pages; a drag then sets the progress by the pointer, while FlipTo hands
 * over to Update at once. Update runs the progress to 1 or back to 0, and Finish settles the
 * current page and reports the outcome. Layout derives three polygons from the state: the page
 * below, the flat part of the leaf and its folded part. Each BookPageGraphic turns its polygon
 * into a textured mesh.
 */
#include "ui/PageCurlBook.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/Texture2D.h"
#include "engine/Time.h"
#include "lua/LuaState.h"
#include "lua/Stack.h"

namespace kestrel {

using engine::Rect;
using engine::Vector2;

namespace {
// The position in this list is the index passed to Part and the sibling index of a newly made
// part.
constexpr const char* kPartNames[3] = {"BookUnderPage", "BookLeafFront", "BookLeafBack"};

float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
Vector2 Sub(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }

// The part of a convex polygon on the side of the line where dot(X - point, normal) <= 0
// (or >= 0 when bKeepPositive).
std::vector<Vector2> Clip(const std::vector<Vector2>& poly, Vector2 point, Vector2 normal, bool bKeepPositive) {
    std::vector<Vector2> out;
    // Flipping the sign lets one test serve both sides: a point is kept when its signed distance
    // is zero or less.
    const float sign = bKeepPositive ? -1.0f : 1.0f;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vector2 a = poly[i], b = poly[(i + 1) % poly.size()];
        const float da = sign * Dot(Sub(a, point), normal), db = sign * Dot(Sub(b, point), normal);
        if (da <= 0) out.push_back(a);
        // Strict comparisons leave out corners lying on the line, which were already added as they
        // are. For distances -1 and 3, t = -1 / -4 = 0.25, a quarter of the way from a to b.
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
            const float t = da / (da - db);
            out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

// Listed in order around the rectangle, as Clip walks neighbouring corners and the mesh is built
// as a fan.
std::vector<Vector2> Corners(const Rect& r) {
    return {{r.x, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}};
}
}  // namespace

void BookPageGraphic::Set(std::shared_ptr<engine::Sprite> s, std::vector<Vector2> poly, const Rect& pageRect, bool bFold,
                          Vector2 point, Vector2 normal) {
    sprite = std::move(s);
    polygon = std::move(poly);
    page = pageRect;
    bFolded = bFold;
    foldPoint = point;
    foldNormal = normal;
    SetVerticesDirty();
}

std::shared_ptr<engine::Texture2D> BookPageGraphic::GetMainTexture() const { return sprite ? sprite->GetTexture() : nullptr; }

void BookPageGraphic::OnPopulateMesh(engine::UiMesh& mesh, const Rect&) {
    if (polygon.size() < 3 || page.width <= 0 || page.height <= 0) return;
    Rect uv{0, 0, 1, 1};
    if (sprite && sprite->GetTexture() && sprite->GetTexture()->GetWidth() > 0 && sprite->GetTexture()->GetHeight() > 0) {
        const Rect& sr = sprite->GetRect();
        const float tw = float(sprite->GetTexture()->GetWidth()), th = float(sprite->GetTexture()->GetHeight());
        // Sprite pixels become fractions of the texture: a sprite at x 256, 256 wide, in a 512
        // texture gives 0.5 and 0.5, so the middle of the page samples 0.75.
        uv = {sr.x / tw, sr.y / th, sr.width / tw, sr.height / th};
    }
    const engine::Color32 c = engine::Color32::FromColor(color);
    const auto base = uint32_t(mesh.VertexCount());
    for (Vector2 p : polygon) {
        // Taken from the point before folding, so the picture moves with the paper.
        const Vector2 t{uv.x + (p.x - page.x) / page.width * uv.width, uv.y + (p.y - page.y) / page.height * uv.height};
        Vector2 at = p;
        if (bFolded) {
            const float d = Dot(Sub(p, foldPoint), foldNormal);
            // Mirrors the point across the fold line, which needs a normal of length 1. With the
            // fold at x = 60 and normal (1, 0), x = 100 has d = 40 and lands on 20.
            at = {p.x - 2 * d * foldNormal.x, p.y - 2 * d * foldNormal.y};
        }
        mesh.AddVertex({{at.x, at.y, 0}, c, t});
    }
    // A fan from the first vertex, valid because the polygon is convex: five points give (0,1,2),
    // (0,2,3) and (0,3,4). base skips vertices already in the mesh.
    for (uint32_t i = 1; i + 1 < uint32_t(polygon.size()); ++i) mesh.AddTriangle(base, base + i, base + i + 1);
}

void PageCurlBook::SetPages(std::vector<std::shared_ptr<engine::Sprite>> pages) {
    m_pages = std::move(pages);
    m_current = std::clamp(m_current, 0, std::max(0, GetPageCount() - 1));
    // A turn whose pages no longer exist is dropped without an event; one that still fits goes on
    // with the new sprites.
    if (m_state != State::eIdle && (m_from >= GetPageCount() || m_to >= GetPageCount())) m_state = State::eIdle;
    Layout();
}

void PageCurlBook::SetCurrentPage(int page) {
    m_current = std::clamp(page, 0, std::max(0, GetPageCount() - 1));
    m_state = State::eIdle;
    Layout();
}

// Records the turn but leaves the state idle, so the caller must set the state after a true
// result. Refuses during another turn, for the current page and for pages out of range.
bool PageCurlBook::Begin(int to) {
    if (m_state != State::eIdle || to == m_current || to < 0 || to >= GetPageCount()) return false;
    m_from = m_current;
    m_to = to;
    m_progress = 0;
    Notify("begin", m_from, m_to);
    return true;
}

bool PageCurlBook::FlipTo(int page) {
    if (!Begin(page)) return false;
    m_state = State::eFinishing;
    Layout();
    return true;
}

void PageCurlBook::Finish(bool bTurned) {
    // State, page and parts are settled before the event goes out, so a listener sees the result
    // and can start the next turn from it.
    m_state = State::eIdle;
    if (bTurned) m_current = m_to;
    Layout();
    Notify(bTurned ? "turned" : "springback", m_from, m_to);
}

// Calls the native listener first, then the script. A script exception is logged here, so it does
// not break off the drag or Update that raised the event.
void PageCurlBook::Notify(const char* event, int from, int to) {
    if (listener) listener(event, from, to);
    if (onPageEvent) {
        try {
            onPageEvent.Call(std::string(event), from, to);
        } catch (const std::exception& e) {
            lua::LogScriptError(GetObjectName() + " PageCurlBook.onPageEvent", e.what());
        }
    }
}

Vector2 PageCurlBook::LocalPoint(Vector2 p) const {
    const Rect r = engine::RectTransform::ScreenRectOf(GetSceneObject());
    const Rect local = GetLocalRect();
    // Shifts by the offset between the two rectangles: with screen x 300 and local x -200, a
    // pointer at 450 becomes -50.
    return {p.x - (r.x - local.x), p.y - (r.y - local.y)};
}

void PageCurlBook::OnBeginDrag(engine::PointerEventData& e) {
    if (!interactable || m_state != State::eIdle) return;
    const Rect r = GetLocalRect();
    const Vector2 press = LocalPoint(e.pressPosition);
    // A press on the right half turns forward, on the left half back; at either end of the book
    // Begin refuses and no drag starts.
    const bool bForward = press.x >= r.x + r.width * 0.5f;
    if (!Begin(m_current + (bForward ? 1 : -1))) return;
    m_state = State::eDragging;
    OnDrag(e);
}

void PageCurlBook::OnDrag(engine::PointerEventData& e) {
    if (m_state != State::eDragging) return;
    const Rect r = GetLocalRect();
    const Vector2 press = LocalPoint(e.pressPosition), now = LocalPoint(e.position);
    // The curl follows the pointer across the page: a page's width of travel is a whole turn.
    const float travel = m_to > m_from ? press.x - now.x : now.x - press.x;
    // On a page 400 wide, dragging forward from 300 to 200 gives 0.25. Moving the wrong way stays
    // at 0, and a page without width does not divide by zero.
    m_progress = std::clamp(r.width > 0 ? travel / r.width : 0.0f, 0.0f, 1.0f);
    m_corner = {0, std::clamp(now.y - press.y, 0.0f, r.height * 0.5f)};
    Layout();
}

void PageCurlBook::OnEndDrag(engine::PointerEventData& e) {
    if (m_state != State::eDragging) return;
    // Takes in the release position before the half-way decision: 0.5 or more completes the turn,
    // less springs back.
    OnDrag(e);
    m_state = m_progress >= 0.5f ? State::eFinishing : State::eSpringing;
}

void PageCurlBook::Update() {
    if (m_state != State::eFinishing && m_state != State::eSpringing) return;
    // Step is the share of a whole turn made this frame: 0.02 seconds of a 0.5 second turn give
    // 0.04. A duration of zero or less finishes in one frame.
    const float step = turnDuration > 0 ? float(engine::Time::GetUnscaledDeltaTime()) / turnDuration : 1.0f;
    m_corner.y = std::max(0.0f, m_corner.y - step * GetLocalRect().height);
    if (m_state == State::eFinishing) {
        m_progress = std::min(1.0f, m_progress + step);
        if (m_progress >= 1) return Finish(true);
    } else {
        m_progress = std::max(0.0f, m_progress - step);
        if (m_progress <= 0) return Finish(false);
    }
    Layout();
}

BookPageGraphic* PageCurlBook::Part(int i) {
    if (!m_parts[i]) {
        engine::SceneObject* o = GetSceneObject().FindChild(kPartNames[i]);
        if (!o) {
            o = engine::SceneObject::Create(kPartNames[i], &GetSceneObject()).Get();
            o->SetSiblingIndex(size_t(i));
        }
        m_parts[i] = o;
    }
    engine::SceneObject* o = m_parts[i].Get();
    auto* rt = o->GetComponent<engine::RectTransform>();
    if (!rt) rt = o->AddComponent<engine::RectTransform>();
    // The part covers the book exactly, so its local units are the book's.
    rt->anchorMin = {0, 0};
    rt->anchorMax = {1, 1};
    rt->sizeDelta = {0, 0};
    rt->anchoredPosition = {0, 0};
    // An equal pivot puts the part's local origin where the book's is, so polygons in book
    // coordinates need no conversion.
    if (auto* own = GetSceneObject().GetComponent<engine::RectTransform>()) rt->pivot = own->pivot;
    auto* g = o->GetComponent<BookPageGraphic>();
    if (!g) g = o->AddComponent<BookPageGraphic>();
    // Otherwise a part lying over the book could take the pointer from it.
    g->raycastTarget = false;
    return g;
}

void PageCurlBook::Awake() { Layout(); }

void PageCurlBook::Layout() {
    const Rect r = GetLocalRect();
    auto page = [&](int i) { return i >= 0 && i < GetPageCount() ? m_pages[size_t(i)] : nullptr; };
    BookPageGraphic *under = Part(0), *front = Part(1), *back = Part(2);
    front->color = color;
    under->color = color;
    back->color = {color.r * backColor.r, color.g * backColor.g, color.b * backColor.b, color.a * backColor.a};
    if (m_state == State::eIdle || GetPageCount() == 0) {
        // An empty polygon makes a part draw nothing, which hides it without switching its object
        // off.
        under->Set(nullptr, {}, r, false);
        front->Set(page(m_current), GetPageCount() ? Corners(r) : std::vector<Vector2>{}, r, false);
        back->Set(nullptr, {}, r, false);
        return;
    }
    // The leaf is the page that moves: the current one going forward, the target coming back.
    const bool bForward = m_to > m_from;
    const int leaf = bForward ? m_from : m_to, below = bForward ? m_to : m_from;
    const float f = bForward ? m_progress : 1 - m_progress;  // how far the leaf is over
    // Its bottom-right corner travels from its rest to the mirrored spot beyond the spine,
    // lifted a little on the way (and by the drag).
    const Vector2 rest{r.x + r.width, r.y};
    // The sine is 0 at both ends and 1 half-way, so the corner lies flat at the start and end and
    // rises by 0.15 of the height between.
    const float lift = r.height * 0.15f * float(std::sin(std::numbers::pi * f)) + m_corner.y;
    const Vector2 at{rest.x - 2 * r.width * f, rest.y + lift};
    // The fold is the perpendicular bisector between the corner's rest and its present place.
    // Without lift, on a page from 0 to 400 with f = 0.25, the corner goes from 400 to 200 and the
    // fold stands at 300.
    const Vector2 mid{(rest.x + at.x) * 0.5f, (rest.y + at.y) * 0.5f};
    Vector2 n = Sub(rest, at);
    const float len = std::sqrt(Dot(n, n));
    // The corner has hardly moved, so there is no direction to normalise; the leaf is drawn flat.
    if (len < 1e-4f) {
        under->Set(nullptr, {}, r, false);
        front->Set(page(leaf), Corners(r), r, false);
        back->Set(nullptr, {}, r, false);
        return;
    }
    n = {n.x / len, n.y / len};
    // In that example the leaf stays flat up to 300, the page below shows from 300 to 400, and the
    // same strip of the leaf is mirrored onto 200 to 300.
    under->Set(page(below), Clip(Corners(r), mid, n, true), r, false);
    front->Set(page(leaf), Clip(Corners(r), mid, n, false), r, false);
    back->Set(page(leaf), Clip(Corners(r), mid, n, true), r, true, mid, n);
}

std::shared_ptr<engine::Texture2D> PageCurlBook::GetMainTexture() const { return nullptr; }

void PageCurlBook::OnPopulateMesh(engine::UiMesh&, const Rect&) {
    // The book itself draws nothing: its three parts do. Its rectangle takes the pointer.
}

}  // namespace kestrel
