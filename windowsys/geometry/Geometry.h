#pragma once
#include <vector>
#include "platform/system/Types.h"

// Positions are signed pixels; a Point is relative to its component's top-left corner.
struct Point {
    s32 x = 0;
    s32 y = 0;
    Point() = default;
    Point(s32 px, s32 py) : x(px), y(py) {}
    Point sub(const Point& o) const { return Point(x - o.x, y - o.y); }
    Point add(const Point& o) const { return Point(x + o.x, y + o.y); }
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
};

// A width and a height; UNBOUNDED (all ones) stands for no limit in that direction.
struct Dim {
    static constexpr u32 UNBOUNDED = 0xFFFFFFFFu;
    u32 w = 0;
    u32 h = 0;
    Dim() = default;
    Dim(u32 pw, u32 ph) : w(pw), h(ph) {}
    bool operator==(const Dim& o) const { return w == o.w && h == o.h; }
    bool operator!=(const Dim& o) const { return !(*this == o); }
};

// A rectangle given by its corners, both included; empty when x2 < x1 or y2 < y1.
struct Rect {
    s32 x1 = 0;
    s32 y1 = 0;
    s32 x2 = -1;
    s32 y2 = -1;
    Rect() = default;
    Rect(s32 ax1, s32 ay1, s32 ax2, s32 ay2) : x1(ax1), y1(ay1), x2(ax2), y2(ay2) {}
    // From a corner and a size; sizes beyond the coordinate range are cut.
    Rect(const Point& p, const Dim& d);
    static Rect ofSize(s32 x, s32 y, u32 w, u32 h) { return Rect(Point(x, y), Dim(w, h)); }

    bool isEmpty() const { return x2 < x1 || y2 < y1; }
    u32 width() const { return isEmpty() ? 0 : u32(s64(x2) - x1 + 1); }
    u32 height() const { return isEmpty() ? 0 : u32(s64(y2) - y1 + 1); }
    Point pos() const { return Point(x1, y1); }
    Dim size() const { return Dim(width(), height()); }
    bool contains(const Point& p) const { return p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2; }
    bool contains(const Rect& r) const { return r.isEmpty() || (r.x1 >= x1 && r.x2 <= x2 && r.y1 >= y1 && r.y2 <= y2); }
    bool intersects(const Rect& r) const { return !intersect(r).isEmpty(); }
    Rect intersect(const Rect& r) const;
    // The smallest rectangle holding both (an empty one adds nothing).
    Rect unite(const Rect& r) const;
    Rect translate(s32 dx, s32 dy) const;
    bool operator==(const Rect& o) const;
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// A set of pixels as a list of rectangles that do not overlap.
class Region {
public:
    Region() = default;
    explicit Region(const Rect& r) { add(r); }
    void add(const Rect& r);
    void add(const Region& r) {
        for (const Rect& x : r.rects) add(x);
    }
    void clear() { rects.clear(); }
    bool isEmpty() const { return rects.empty(); }
    bool contains(const Point& p) const;
    bool intersects(const Rect& r) const;
    Rect bounds() const;
    Region intersect(const Rect& r) const;
    Region translate(s32 dx, s32 dy) const;
    const std::vector<Rect>& parts() const { return rects; }
    // Pixels covered, for the compositor's choice between a full and a partial present.
    u64 area() const;

private:
    std::vector<Rect> rects;
};

// Colours are 0xRRGGBB numbers.
struct Color {
    static u32 rgb(u8 r, u8 g, u8 b) { return (u32(r) << 16) | (u32(g) << 8) | b; }
    static u8 red(u32 c) { return u8(c >> 16); }
    static u8 green(u32 c) { return u8(c >> 8); }
    static u8 blue(u32 c) { return u8(c); }
};
