/*
 * Draws shapes, text and pictures into an image within a clip. Callers use coordinates relative to
 * an origin; fills, characters and pictures are shifted by it and cut to the clip area, which is
 * kept in image coordinates. Pixels are then written without another bounds check, so that cut is
 * what keeps writes inside the image. Outlines and lines are built from fills, and text from
 * characters. The touched areas are united into one rectangle, which flush passes to the hook and
 * clears.
 */
#include "Graphics.h"
#include <cmath>
#include <cstdlib>

Ref<Graphics> Graphics::create(const Ref<Image>& target) {
    if (!target) return nullptr;
    Ref<Graphics> g(new Graphics());
    g->img = target;
    g->clipArea = target->bounds();
    return g;
}

Ref<Graphics> Graphics::derive(const Point& offset, const Rect& c) const {
    Ref<Graphics> g(new Graphics());
    g->img = img;
    g->org = org.add(offset);
    // The new clip is shifted by the new origin, then cut by the present clip, so a derived target
    // can never draw outside its parent's area.
    g->clipArea = clipArea.intersect(c.translate(g->org.x, g->org.y));
    g->flushHook = flushHook;
    return g;
}

void Graphics::fillRect(const Rect& r, u32 colour) {
    Rect a = r.translate(org.x, org.y).intersect(clipArea);
    if (a.isEmpty()) return;
    u32 argb = 0xFF000000u | (colour & 0xFFFFFF);
    u32 w = img->width();
    u32* px = img->pixels();
    for (s32 y = a.y1; y <= a.y2; ++y) {
        u32* row = px + size_t(y) * w;
        for (s32 x = a.x1; x <= a.x2; ++x) row[x] = argb;
    }
    touch(a);
}

void Graphics::drawRect(const Rect& r, u32 colour) {
    if (r.isEmpty()) return;
    fillRect(Rect(r.x1, r.y1, r.x2, r.y1), colour);
    fillRect(Rect(r.x1, r.y2, r.x2, r.y2), colour);
    fillRect(Rect(r.x1, r.y1, r.x1, r.y2), colour);
    fillRect(Rect(r.x2, r.y1, r.x2, r.y2), colour);
}

void Graphics::setPixel(s32 x, s32 y, u32 colour) { fillRect(Rect(x, y, x, y), colour); }

void Graphics::drawLine(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) {
    // Straight lines become a one-pixel-thick rectangle; min and max put the corners in order
    // whichever way the line runs.
    if (x1 == x2 || y1 == y2) {
        fillRect(Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)), colour);
        return;
    }
    // Cut the line to the clip first (Liang-Barsky), so that far-away end
    // points cost nothing, then step over what is left (Bresenham).
    Rect c = clip();
    if (c.isEmpty()) return;
    // Doubles keep the difference of two far-apart s32 values from overflowing.
    double t0 = 0, t1 = 1, fx = x1, fy = y1, ddx = double(x2) - x1, ddy = double(y2) - y1;
    const double p[4] = {-ddx, ddx, -ddy, ddy};
    // The edges lie half a pixel beyond the outer pixel centres, so border pixels count as inside.
    // The order is left, right, top, bottom.
    const double q[4] = {fx - (c.x1 - 0.5), (c.x2 + 0.5) - fx, fy - (c.y1 - 0.5), (c.y2 + 0.5) - fy};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return;
            continue;
        }
        // t is where the line crosses this edge. A negative p means it enters there and may raise
        // t0, a positive p that it leaves and may lower t1. From x = -10 to 10 with the left clip
        // at 0, t = -9.5 / -20 = 0.475, which is x = -0.5.
        double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return;
            if (t > t0) t0 = t;
        } else {
            if (t < t0) return;
            if (t < t1) t1 = t;
        }
    }
    s64 ax = s64(std::llround(fx + t0 * ddx)), ay = s64(std::llround(fy + t0 * ddy));
    s64 bx = s64(std::llround(fx + t1 * ddx)), by = s64(std::llround(fy + t1 * ddy));
    s64 dx = std::llabs(bx - ax), dy = -std::llabs(by - ay);
    s32 sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    s64 err = dx + dy;
    s64 x = ax, y = ay;
    // dy is negative, so dx - dy is the sum of both distances, an upper bound on the steps.
    for (s64 n = 0; n <= dx - dy; ++n) {
        // Rounding can put a cut end one pixel outside, as -0.5 rounds to -1, so each point is
        // tested again.
        if (c.contains(Point(s32(x), s32(y)))) setPixel(s32(x), s32(y), colour);
        if (x == bx && y == by) break;
        s64 e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Takes image coordinates and does not check them, so callers must clip first. Adding 127 before
// dividing by 255 rounds to the nearest value: 255 at alpha 128 over 0 gives (32640 + 127) / 255 =
// 128.
void Graphics::blend(s32 ix, s32 iy, u32 colour, u32 alpha) {
    u32& d = img->pixels()[size_t(iy) * img->width() + u32(ix)];
    if (alpha >= 255) {
        d = 0xFF000000u | (colour & 0xFFFFFF);
        return;
    }
    if (alpha == 0) return;
    u32 inv = 255 - alpha;
    u32 r = (((colour >> 16) & 0xFF) * alpha + ((d >> 16) & 0xFF) * inv + 127) / 255;
    u32 g = (((colour >> 8) & 0xFF) * alpha + ((d >> 8) & 0xFF) * inv + 127) / 255;
    u32 b = ((colour & 0xFF) * alpha + (d & 0xFF) * inv + 127) / 255;
    u32 da = d >> 24;
    u32 a = alpha + (da * inv + 127) / 255;
    d = (a << 24) | (r << 16) | (g << 8) | b;
}

void Graphics::drawChar(const Ref<WinFont>& font, u8 c, s32 x, s32 y, u32 colour) {
    if (!font) return;
    u32 w = font->charWidth(c), h = font->height();
    Rect cell = Rect::ofSize(x, y, w, h).translate(org.x, org.y);
    Rect a = cell.intersect(clipArea);
    if (a.isEmpty()) return;
    const u8* g = font->glyph(c);
    for (s32 iy = a.y1; iy <= a.y2; ++iy) {
        // Offsets count from the unclipped cell, so clipping cuts the glyph instead of shifting
        // it. With the cell's top at -2, image row 0 shows glyph row 2.
        const u8* row = g + size_t(iy - cell.y1) * w;
        for (s32 ix = a.x1; ix <= a.x2; ++ix) blend(ix, iy, colour, row[ix - cell.x1]);
    }
    touch(a);
}

void Graphics::drawText(const Ref<WinFont>& font, const char* text, s32 x, s32 y, u32 colour) {
    if (!font || !text) return;
    if (textSink) textSink(text, Rect::ofSize(x, y, font->width(text), font->height()));
    // The pen position is 64 bits wide so that a long text cannot overflow it.
    s64 cx = x;
    Rect c = clip();
    for (const char* p = text; *p; ++p) {
        if (cx > c.x2) break;
        u32 w = font->charWidth(u8(*p));
        // A character wholly left of the clip is skipped, but its width still moves the pen.
        if (cx + s64(w) > c.x1) drawChar(font, u8(*p), s32(cx), y, colour);
        cx += w;
    }
}

void Graphics::drawText(const Ref<WinFont>& font, const Ref<String>& text, s32 x, s32 y, u32 colour) {
    if (text) drawText(font, text->cstr(), x, y, colour);
}

void Graphics::drawImage(const Ref<Image>& picture, s32 x, s32 y) {
    if (picture) drawImage(picture, picture->bounds(), Rect(Point(x, y), picture->size()));
}

void Graphics::drawImage(const Ref<Image>& picture, const Rect& srcIn, const Rect& dst) {
    if (!picture || dst.isEmpty()) return;
    Rect src = srcIn.intersect(picture->bounds());
    if (src.isEmpty()) return;
    Rect d = dst.translate(org.x, org.y);
    Rect a = d.intersect(clipArea);
    if (a.isEmpty()) return;
    u64 sw = src.width(), sh = src.height(), dw = d.width(), dh = d.height();
    u32 pw = picture->width();
    const u32* sp = picture->pixels();
    for (s32 iy = a.y1; iy <= a.y2; ++iy) {
        // Picks the nearest source row at or above, measured from the full target so that clipping
        // does not change the scale. With 2 source rows over 4 target rows, rows 0 and 1 read the
        // first and 2 and 3 the second.
        u32 sy = u32(src.y1 + s64((u64(iy - d.y1) * sh) / dh));
        for (s32 ix = a.x1; ix <= a.x2; ++ix) {
            u32 sx = u32(src.x1 + s64((u64(ix - d.x1) * sw) / dw));
            u32 p = sp[size_t(sy) * pw + sx];
            blend(ix, iy, p & 0xFFFFFF, p >> 24);
        }
    }
    touch(a);
}

void Graphics::flush() {
    if (drawn.isEmpty()) return;
    // The area is dropped afterwards even when no hook is set.
    if (flushHook) flushHook(drawn);
    drawn = Rect();
}
