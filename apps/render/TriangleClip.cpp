/*
 * Cuts a triangle to a rectangle and appends the result as new vertices and indices. The corners
 * pass through four half-plane cuts, one for each side, as bare positions. Colour and texture
 * coordinates are worked out only for the points that remain, from their weights on the original
 * triangle, so rounding does not build up from cut to cut.
 */
#include "TriangleClip.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
struct Point {
    float x, y;
};

// Keeps the part of a convex polygon on one side of an axis-parallel line.
void Clip(std::vector<Point>& poly, std::vector<Point>& scratch, bool vertical, float at, bool keepAbove) {
    scratch.clear();
    auto inside = [&](const Point& p) {
        const float v = vertical ? p.x : p.y;
        return keepAbove ? v >= at : v <= at;
    };
    // Walks the edges p to q, keeping inside corners and adding the crossing where an edge changes
    // sides. Exactly one end is inside there, so the two values differ and the division is sound.
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point& p = poly[i];
        const Point& q = poly[(i + 1) % poly.size()];
        const bool pin = inside(p), qin = inside(q);
        if (pin) scratch.push_back(p);
        if (pin != qin) {
            const float pv = vertical ? p.x : p.y, qv = vertical ? q.x : q.y;
            const float t = (at - pv) / (qv - pv);
            Point m{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
            // Interpolation may miss the line by a rounding error; setting the coordinate outright
            // lets neighbouring pieces share the same edge.
            if (vertical) m.x = at; else m.y = at;
            scratch.push_back(m);
        }
    }
    poly.swap(scratch);
}

uint8_t Mix(uint8_t a, uint8_t b, uint8_t c, double wa, double wb, double wc) {
    return uint8_t(std::clamp(std::lround(wa * a + wb * b + wc * c), 0L, 255L));
}
}  // namespace

// The corners must not be references into the output vector, which may reallocate while it grows.
void ClipTriangle(const DrawVertex& a, const DrawVertex& b, const DrawVertex& c, const PixelRect& rect,
                  std::vector<DrawVertex>& vertices, std::vector<int>& indices) {
    const double det = double(b.y - c.y) * (a.x - c.x) + double(c.x - b.x) * (a.y - c.y);
    if (det == 0) return;  // no area: nothing to draw
    thread_local std::vector<Point> poly, scratch;
    poly = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
    Clip(poly, scratch, true, rect.minX, true);
    Clip(poly, scratch, true, rect.maxX, false);
    Clip(poly, scratch, false, rect.minY, true);
    Clip(poly, scratch, false, rect.maxY, false);
    if (poly.size() < 3) return;
    const int base = int(vertices.size());
    for (const Point& p : poly) {
        // Barycentric weights of the point on the whole triangle.
        const double wa = (double(b.y - c.y) * (p.x - c.x) + double(c.x - b.x) * (p.y - c.y)) / det;
        const double wb = (double(c.y - a.y) * (p.x - c.x) + double(a.x - c.x) * (p.y - c.y)) / det;
        const double wc = 1.0 - wa - wb;
        DrawVertex v;
        v.x = p.x;
        v.y = p.y;
        v.r = Mix(a.r, b.r, c.r, wa, wb, wc);
        v.g = Mix(a.g, b.g, c.g, wa, wb, wc);
        v.b = Mix(a.b, b.b, c.b, wa, wb, wc);
        v.a = Mix(a.a, b.a, c.a, wa, wb, wc);
        v.u = float(wa * a.u + wb * b.u + wc * c.u);
        v.v = float(wa * a.v + wb * b.v + wc * c.v);
        vertices.push_back(v);
    }
    // Cutting (0,0), (10,0), (0,10) at x = 4 leaves (0,0), (4,0), (4,6), (0,10): two triangles,
    // 0-1-2 and 0-2-3 from base.
    for (size_t k = 1; k + 1 < poly.size(); ++k)  // a fan over the convex piece
        indices.insert(indices.end(), {base, base + int(k), base + int(k) + 1});
}

}  // namespace render
