#pragma once
#include <vector>
#include "windowsys/geometry/Geometry.h"
#include "platform/system/Object.h"

// A picture or a drawing surface: ARGB pixels (0xAARRGGBB), row by row.
class Image : public virtual Object {
public:
    // Larger requests are refused (null), so that a damaged size field cannot exhaust memory.
    static constexpr u32 MAX_SIDE = 8192;
    static constexpr u64 MAX_PIXELS = 16u << 20;

    // Null for a size beyond the limits; a zero side gives an empty image.
    static Ref<Image> create(u32 width, u32 height, u32 argb = 0);

    u32 width() const { return w; }
    u32 height() const { return h; }
    Dim size() const { return Dim(w, h); }
    Rect bounds() const { return Rect::ofSize(0, 0, w, h); }
    u32* pixels() { return data.data(); }
    const u32* pixels() const { return data.data(); }
    // 0 outside the picture.
    u32 pixel(s32 x, s32 y) const;
    // Ignored outside the picture.
    void setPixel(s32 x, s32 y, u32 argb);
    void fill(u32 argb);
    Ref<Image> copy() const;

private:
    Image(u32 pw, u32 ph, u32 argb) : w(pw), h(ph), data(size_t(pw) * ph, argb) {}
    u32 w;
    u32 h;
    std::vector<u32> data;
};
