/*
 * Draws antialiased shapes on a canvas of ARGB pixels whose colours are not premultiplied by
 * alpha. Polygons, circles and round rectangles pass an inside test to fillShape(), which turns
 * samples into coverage for blend(); lines and arrow heads become polygons first. The functions at
 * the end leave their input alone and return a changed copy.
 */
#include "Canvas.h"
#include <algorithm>
#include <cmath>

namespace {

double channel(uint32_t argb, int shift) { return double((argb >> shift) & 0xFF); }

uint32_t pack(double a, double r, double g, double b) {
    auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Coverage of a pixel by a shape given as an inside test, from 16 samples.
template <typename Inside>
void fillShape(Canvas& c, double x0, double y0, double x1, double y1, uint32_t argb, Inside inside) {
    // The box is clipped to the canvas, so a shape may lie partly or wholly outside it.
    int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
    int ix1 = std::min(c.width - 1, int(std::ceil(x1))), iy1 = std::min(c.height - 1, int(std::ceil(y1)));
    for (int y = iy0; y <= iy1; ++y) {
        for (int x = ix0; x <= ix1; ++x) {
            int hits = 0;
            // Samples lie at 0.125, 0.375, 0.625 and 0.875 in each direction; 8 hits of 16 give
            // coverage 0.5.
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (hits) c.blend(x, y, argb, hits / 16.0);
        }
    }
}

}  // namespace

// Source-over blending. Opaque red at coverage 0.5 on opaque white gives 0xFFFF8080: alpha stays
// 1, and green and blue become 127.5, rounded to 128.
void Canvas::blend(int x, int y, uint32_t argb, double coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint32_t& dst = at(x, y);
    double sa = channel(argb, 24) / 255.0 * coverage, da = channel(dst, 24) / 255.0;
    double oa = sa + da * (1 - sa);
    // Both pixels are fully transparent here, and mix() would divide by zero.
    if (oa <= 0) {
        dst = 0;
        return;
    }
    auto mix = [&](int shift) { return (channel(argb, shift) * sa + channel(dst, shift) * da * (1 - sa)) / oa; };
    dst = pack(oa * 255, mix(16), mix(8), mix(0));
}

void Canvas::draw(const Canvas& other, int x, int y) {
    for (int oy = 0; oy < other.height; ++oy)
        for (int ox = 0; ox < other.width; ++ox) {
            uint32_t p = other.at(ox, oy);
            // The pixel's alpha is passed as coverage and its own alpha set to full, otherwise it
            // would count twice.
            blend(x + ox, y + oy, p | 0xFF000000u, channel(p, 24) / 255.0);
        }
}

void Canvas::fillPolygon(const std::vector<std::pair<double, double>>& pts, uint32_t argb) {
    if (pts.size() < 3) return;
    double x0 = pts[0].first, x1 = x0, y0 = pts[0].second, y1 = y0;
    for (const auto& p : pts) {
        x0 = std::min(x0, p.first), x1 = std::max(x1, p.first);
        y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
    }
    fillShape(*this, x0, y0, x1, y1, argb, [&](double x, double y) {
        bool in = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const auto& a = pts[i];
            const auto& b = pts[j];
            // Even-odd rule: each edge crossed to the right of the point flips the result. The
            // first test skips horizontal edges, so the division never meets zero.
            if ((a.second > y) != (b.second > y) &&
                x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
                in = !in;
        }
        return in;
    });
}

void Canvas::fillCircle(double cx, double cy, double r, uint32_t argb) {
    fillShape(*this, cx - r, cy - r, cx + r, cy + r, argb,
              [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

void Canvas::fillRoundRect(double x0, double y0, double x1, double y1, double r, uint32_t argb) {
    fillShape(*this, x0, y0, x1, y1, argb, [&](double x, double y) {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        // The nearest point of the rectangle inset by r; only in the corners does the distance to
        // it decide. r must not exceed half the shorter side, as std::clamp needs ordered bounds.
        double nx = std::clamp(x, x0 + r, x1 - r), ny = std::clamp(y, y0 + r, y1 - r);
        return (x - nx) * (x - nx) + (y - ny) * (y - ny) <= r * r;
    });
}

void Canvas::line(double x0, double y0, double x1, double y1, double thickness, uint32_t argb) {
    double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len <= 0) return;
    // Half the thickness along the normal: from (0,0) to (10,0) with thickness 2, the corners lie
    // at y 1 and -1.
    double nx = -dy / len * thickness / 2, ny = dx / len * thickness / 2;
    fillPolygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, argb);
}

// The tip is at (x, y); dx and dy give only the direction, and their length does not matter.
void Canvas::arrowHead(double x, double y, double dx, double dy, double length, double w, uint32_t argb) {
    double len = std::hypot(dx, dy);
    if (len <= 0) return;
    double ux = dx / len, uy = dy / len;
    double bx = x - ux * length, by = y - uy * length;
    fillPolygon({{x, y}, {bx - uy * w / 2, by + ux * w / 2}, {bx + uy * w / 2, by - ux * w / 2}}, argb);
}

Canvas greyed(const Canvas& c) {
    Canvas out = c;
    for (uint32_t& p : out.pixels) {
        double grey = 0.3 * channel(p, 16) + 0.59 * channel(p, 8) + 0.11 * channel(p, 0);
        // Squeezes the grey into 140 to 242, so black becomes 140 and white 242. Alpha is kept.
        grey = 140 + grey * 0.4;
        p = pack(channel(p, 24), grey, grey, grey);
    }
    return out;
}

Canvas lightened(const Canvas& c, double amount) {
    Canvas out = c;
    // A positive amount moves towards white, a negative one towards black: 100 becomes 178 at 0.5
    // and 50 at -0.5.
    double target = amount > 0 ? 255 : 0, k = std::fabs(amount);
    for (uint32_t& p : out.pixels) {
        auto move = [&](int shift) { return channel(p, shift) + (target - channel(p, shift)) * k; };
        p = pack(channel(p, 24), move(16), move(8), move(0));
    }
    return out;
}

Canvas rotated(const Canvas& c, double degrees) {
    // The size stays the same, so corners turned past the edge are lost.
    Canvas out(c.width, c.height);
    double a = degrees * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
    double cx = c.width / 2.0, cy = c.height / 2.0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // the source point that lands on this pixel's centre
            double px = x + 0.5 - cx, py = y + 0.5 - cy;
            // Rotates backwards from target to source, so that every target pixel gets a value and
            // no holes appear.
            double sx = cs * px + sn * py + cx - 0.5, sy = -sn * px + cs * py + cy - 0.5;
            int fx = int(std::floor(sx)), fy = int(std::floor(sy));
            double tx = sx - fx, ty = sy - fy;
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                int qx = fx + (k & 1), qy = fy + (k >> 1);
                double wgt = ((k & 1) ? tx : 1 - tx) * ((k >> 1) ? ty : 1 - ty);
                if (qx < 0 || qy < 0 || qx >= c.width || qy >= c.height) continue;
                uint32_t p = c.at(qx, qy);
                // Colours are weighted by alpha, so transparent neighbours do not tint the edges.
                // Neighbours off the canvas add nothing, which fades the border.
                double pa = channel(p, 24) * wgt;
                acc[0] += pa;
                acc[1] += channel(p, 16) * pa;
                acc[2] += channel(p, 8) * pa;
                acc[3] += channel(p, 0) * pa;
            }
            // The four weights add up to 1, so acc[0] is already the mean alpha; the colour sums
            // still need dividing by it.
            if (acc[0] > 0) out.at(x, y) = pack(acc[0], acc[1] / acc[0], acc[2] / acc[0], acc[3] / acc[0]);
        }
    return out;
}
