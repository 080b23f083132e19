#pragma once
#include <cstdint>
#include <string>
#include <vector>

// An RGBA picture (straight alpha, 0xAARRGGBB per pixel) with the few
// operations the program's pictures are made of.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Canvas() = default;
    Canvas(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {}

    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    uint32_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }

    // Lays a colour over one pixel with the given coverage (0 to 1).
    void blend(int x, int y, uint32_t argb, double coverage);
    // Lays another picture over this one with its top-left corner at (x, y).
    void draw(const Canvas& other, int x, int y);

    // Filled shapes, anti-aliased by sampling each pixel 4 x 4 times.
    void fillPolygon(const std::vector<std::pair<double, double>>& points, uint32_t argb);
    void fillCircle(double cx, double cy, double r, uint32_t argb);
    void fillRoundRect(double x0, double y0, double x1, double y1, double r, uint32_t argb);
    void line(double x0, double y0, double x1, double y1, double thickness, uint32_t argb);
    // A filled arrow head with its tip at (x, y), pointing along (dx, dy).
    void arrowHead(double x, double y, double dx, double dy, double length, double width, uint32_t argb);
};

// The same picture in grey, paler, for a choice that is not available.
Canvas greyed(const Canvas& c);
// Every colour moved towards white (amount > 0) or black (amount < 0).
Canvas lightened(const Canvas& c, double amount);
// The picture turned about its centre by the angle in degrees.
Canvas rotated(const Canvas& c, double degrees);
