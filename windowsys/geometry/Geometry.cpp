/*
 * Rectangle arithmetic on inclusive corners, and regions built from it. Sums that could leave the
 * 32-bit range are done in 64 bits and clamped. Region::add keeps the parts disjoint, which area()
 * relies on when it simply sums them.
 */
#include "Geometry.h"
#include <algorithm>
#include <limits>

namespace {
// The end is inclusive: start 5 and length 3 give 7, while length 0 gives 4, before the start,
// which makes the rectangle empty.
s32 clampEnd(s64 start, u32 length) {
    s64 end = start + s64(length) - 1;
    if (end > std::numeric_limits<s32>::max()) end = std::numeric_limits<s32>::max();
    return s32(end);
}
// Past this many parts a region is kept as fewer, larger rectangles.
constexpr size_t MAX_PARTS = 32;
}

Rect::Rect(const Point& p, const Dim& d) : x1(p.x), y1(p.y), x2(clampEnd(p.x, d.w)), y2(clampEnd(p.y, d.h)) {}

Rect Rect::intersect(const Rect& r) const {
    if (isEmpty() || r.isEmpty()) return Rect();
    Rect o(std::max(x1, r.x1), std::max(y1, r.y1), std::min(x2, r.x2), std::min(y2, r.y2));
    return o.isEmpty() ? Rect() : o;
}

Rect Rect::unite(const Rect& r) const {
    if (isEmpty()) return r;
    if (r.isEmpty()) return *this;
    return Rect(std::min(x1, r.x1), std::min(y1, r.y1), std::max(x2, r.x2), std::max(y2, r.y2));
}

Rect Rect::translate(s32 dx, s32 dy) const {
    if (isEmpty()) return Rect();
    auto mv = [](s32 v, s32 d) {
        s64 r = s64(v) + d;
        // Clamped, not wrapped: a rectangle pushed past the limit is squeezed against it and may
        // lose size.
        return s32(std::clamp<s64>(r, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
    };
    return Rect(mv(x1, dx), mv(y1, dy), mv(x2, dx), mv(y2, dy));
}

bool Rect::operator==(const Rect& o) const {
    // Empty rectangles are equal whatever corners they hold.
    if (isEmpty() && o.isEmpty()) return true;
    return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
}

void Region::add(const Rect& r) {
    if (r.isEmpty()) return;
    // Keep the parts disjoint: add only the pieces of r that no part covers yet.
    std::vector<Rect> pieces{r};
    for (const Rect& have : rects) {
        std::vector<Rect> next;
        for (const Rect& p : pieces) {
            Rect c = p.intersect(have);
            if (c.isEmpty()) {
                next.push_back(p);
                continue;
            }
            // Cuts p into up to four strips around the overlap, the upper and lower ones in full
            // width. For p = (0,0)-(9,9) and an overlap of (3,3)-(5,5) they hold 30, 40, 9 and 12
            // pixels: 91, which is 100 less the 9 covered.
            if (p.y1 < c.y1) next.push_back(Rect(p.x1, p.y1, p.x2, c.y1 - 1));
            if (c.y2 < p.y2) next.push_back(Rect(p.x1, c.y2 + 1, p.x2, p.y2));
            if (p.x1 < c.x1) next.push_back(Rect(p.x1, c.y1, c.x1 - 1, c.y2));
            if (c.x2 < p.x2) next.push_back(Rect(c.x2 + 1, c.y1, p.x2, c.y2));
        }
        pieces.swap(next);
        // Nothing of r is left uncovered, so the region stays as it is.
        if (pieces.empty()) return;
    }
    rects.insert(rects.end(), pieces.begin(), pieces.end());
    if (rects.size() > MAX_PARTS) {
        // The single rectangle may cover pixels that were never added, so contains() and area()
        // can then report more than was put in.
        Rect b = bounds();
        rects.assign(1, b);
    }
}

bool Region::contains(const Point& p) const {
    for (const Rect& r : rects)
        if (r.contains(p)) return true;
    return false;
}

bool Region::intersects(const Rect& x) const {
    for (const Rect& r : rects)
        if (r.intersects(x)) return true;
    return false;
}

Rect Region::bounds() const {
    Rect b;
    for (const Rect& r : rects) b = b.unite(r);
    return b;
}

Region Region::intersect(const Rect& x) const {
    Region o;
    for (const Rect& r : rects) {
        Rect c = r.intersect(x);
        if (!c.isEmpty()) o.rects.push_back(c);
    }
    return o;
}

Region Region::translate(s32 dx, s32 dy) const {
    Region o;
    for (const Rect& r : rects) o.rects.push_back(r.translate(dx, dy));
    return o;
}

u64 Region::area() const {
    u64 a = 0;
    // Widened before multiplying: 65536 x 65536 would already overflow 32 bits.
    for (const Rect& r : rects) a += u64(r.width()) * r.height();
    return a;
}
