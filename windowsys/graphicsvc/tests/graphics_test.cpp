/*
 * Draws on small in-memory images and checks the pixels that come out. Rectangles include both
 * corners, so 2,3 to 5,4 is 4 by 2, or 8 pixels. Shapes and clips are given in the coordinates of
 * a derived target, whose origin shifts them, while results are read in image coordinates.
 * Scaling, the flush hook and a PNG round trip checked against libpng have tests of their own.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <png.h>
#include <string>
#include <unistd.h>
#include "windowsys/graphicsvc/Graphics.h"
#include "windowsys/graphicsvc/PngFile.h"

namespace {
constexpr u32 PAPER = 0xFF000000u;
// The top byte is zero here, unlike in PAPER; comparisons go through rgb, which drops that byte.
constexpr u32 INK = 0x123456;

u32 rgb(const Ref<Image>& img, s32 x, s32 y) { return img->pixel(x, y) & 0xFFFFFF; }

// Pixels of the ink colour in the image, as a bounding rectangle, and their count.
Rect inked(const Ref<Image>& img, u32& count) {
    // Starts empty: when no ink is found it must still equal Rect(), and unite must not pull 0,0
    // into the bounds.
    Rect r;
    count = 0;
    for (u32 y = 0; y < img->height(); ++y)
        for (u32 x = 0; x < img->width(); ++x)
            if (rgb(img, s32(x), s32(y)) == INK) {
                r = r.unite(Rect(s32(x), s32(y), s32(x), s32(y)));
                ++count;
            }
    return r;
}

struct Case {
    const char* what;
    Point origin;
    Rect clip;  // in the derived target's coordinates
    int op;     // 0 fill, 1 outline, 2 line
    // For a line these are its two end points, so x1 may lie anywhere relative to x2.
    Rect shape;
    Rect expectBounds;
    u32 expectCount;
};
}

TEST(Graphics, DrawingIsClippedToTargetAndImage) {
    // Counts follow from inclusive corners. The outline from 1,1 to 4,3 is 4 by 3 less the 2 inner
    // pixels, so 10. With origin 10,10 and clip 0..2, a fill from -5 to 5 keeps 0..2 on both axes
    // and lands on 10..12, 9 pixels. The huge line spans 4000000000, more than s32 holds, and must
    // still leave just the 20 diagonal pixels.
    const Case cases[] = {
        {"fill inside", Point(), Rect(0, 0, 19, 19), 0, Rect(2, 3, 5, 4), Rect(2, 3, 5, 4), 8},
        {"fill cut by clip", Point(), Rect(0, 0, 3, 3), 0, Rect(2, 2, 10, 10), Rect(2, 2, 3, 3), 4},
        {"fill past the image", Point(), Rect(-50, -50, 100, 100), 0, Rect(15, 15, 40, 40), Rect(15, 15, 19, 19), 25},
        {"negative size draws nothing", Point(), Rect(0, 0, 19, 19), 0, Rect(5, 5, 2, 2), Rect(), 0},
        {"origin moves the shape", Point(10, 10), Rect(0, 0, 9, 9), 0, Rect(0, 0, 1, 1), Rect(10, 10, 11, 11), 4},
        {"origin with clip cut", Point(10, 10), Rect(0, 0, 2, 2), 0, Rect(-5, -5, 5, 5), Rect(10, 10, 12, 12), 9},
        {"outline", Point(), Rect(0, 0, 19, 19), 1, Rect(1, 1, 4, 3), Rect(1, 1, 4, 3), 10},
        {"horizontal line", Point(), Rect(0, 0, 19, 19), 2, Rect(3, 7, 8, 7), Rect(3, 7, 8, 7), 6},
        {"diagonal line", Point(), Rect(0, 0, 19, 19), 2, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), 5},
        {"huge line is cut, not walked", Point(), Rect(0, 0, 19, 19), 2,
         Rect(-2000000000, -2000000000, 2000000000, 2000000000), Rect(0, 0, 19, 19), 20},
        {"huge fill", Point(), Rect(0, 0, 19, 19), 0, Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
         Rect(0, 0, 19, 19), 400},
    };
    for (const Case& c : cases) {
        // A fresh image for each case, as inked counts whatever ink the image holds.
        Ref<Image> img = Image::create(20, 20, PAPER);
        Ref<Graphics> g = Graphics::create(img)->derive(c.origin, c.clip);
        if (c.op == 0) g->fillRect(c.shape, INK);
        if (c.op == 1) g->drawRect(c.shape, INK);
        if (c.op == 2) g->drawLine(c.shape.x1, c.shape.y1, c.shape.x2, c.shape.y2, INK);
        u32 n;
        Rect b = inked(img, n);
        EXPECT_EQ(b, c.expectBounds) << c.what;
        EXPECT_EQ(n, c.expectCount) << c.what;
    }
}

TEST(Graphics, ImagesScaleAndBlendByAlpha) {
    Ref<Image> pic = Image::create(2, 2, 0);
    pic->setPixel(0, 0, 0xFFFF0000u);  // opaque red
    pic->setPixel(1, 0, 0x00FFFFFFu);  // transparent
    // Alpha 0x80 is 128 of 255, so full blue over black becomes 255 * 128 / 255 = 128, or 0x80.
    pic->setPixel(0, 1, 0x800000FFu);  // half blue
    pic->setPixel(1, 1, 0xFF00FF00u);
    Ref<Image> img = Image::create(8, 8, 0xFF000000u);
    Ref<Graphics> g = Graphics::create(img);
    // Each source pixel covers a 4 by 4 block. 3,3 is the last pixel of the red block and must be
    // pure red, so neighbours are not mixed.
    g->drawImage(pic, pic->bounds(), Rect::ofSize(0, 0, 8, 8));
    EXPECT_EQ(rgb(img, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgb(img, 3, 3), 0xFF0000u);
    EXPECT_EQ(rgb(img, 5, 1), 0u);         // transparent keeps the paper
    EXPECT_EQ(rgb(img, 1, 6), 0x000080u);  // half blue over black
    EXPECT_EQ(rgb(img, 7, 7), 0x00FF00u);
    // A source rectangle outside the picture and a clipped target draw nothing wrong.
    Ref<Image> img2 = Image::create(4, 4, 0xFF000000u);
    Graphics::create(img2)->drawImage(pic, Rect::ofSize(5, 5, 3, 3), Rect::ofSize(0, 0, 4, 4));
    // The target rectangle starts at -100 and gives 500 pixels to each source pixel, so 0,0 lies
    // 100 into the red one. The clip leaves that single pixel to draw; 1,1 stays black after both
    // calls.
    Graphics::create(img2)
        ->derive(Point(), Rect(0, 0, 0, 0))
        ->drawImage(pic, pic->bounds(), Rect::ofSize(-100, -100, 1000, 1000));
    EXPECT_EQ(rgb(img2, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgb(img2, 1, 1), 0u);
}

TEST(Graphics, RefusesHugeImagesAndFlushReportsDrawnArea) {
    EXPECT_TRUE(Image::create(100000, 100000).isNull());
    EXPECT_TRUE(Image::create(Image::MAX_SIDE + 1, 1).isNull());
    // An empty image is valid; null is kept for sizes that are refused.
    EXPECT_FALSE(Image::create(0, 0).isNull());
    Ref<Image> img = Image::create(10, 10);
    Ref<Graphics> g = Graphics::create(img);
    Rect got;
    int calls = 0;
    g->setFlushHook([&](const Rect& r) {
        got = r;
        ++calls;
    });
    g->fillRect(Rect(2, 2, 3, 3), INK);
    // Runs past the bottom, so the reported area must end at row 9: the fill 2,2 to 3,3 joined
    // with 8,0 to 8,9 gives 2,0 to 8,9.
    g->drawLine(8, 0, 8, 20, INK);
    g->flush();
    // Nothing was drawn since the first flush, so the hook must not run again.
    g->flush();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, Rect(2, 0, 8, 9));
}

TEST(Graphics, PngWrittenIsReadBackByLibpng) {
    Ref<Image> img = Image::create(7, 5, 0xFF000000u);
    // Red grows with x, green with y and blue is fixed, so swapped channels or axes show up. The
    // largest values, 180 and 200, fit a byte.
    for (u32 y = 0; y < 5; ++y)
        for (u32 x = 0; x < 7; ++x) img->setPixel(s32(x), s32(y), 0xFF000000u | (x * 30) << 16 | (y * 50) << 8 | 7);
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/pngtestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/shot.png";
    ASSERT_TRUE(PngFile::write(img, path));
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&pi, path.c_str()));
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer from it: 7 * 5 * 3 = 105
    // bytes.
    pi.format = PNG_FORMAT_RGB;
    std::vector<u8> buf(PNG_IMAGE_SIZE(pi));
    ASSERT_TRUE(png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr));
    ASSERT_EQ(pi.width, 7u);
    ASSERT_EQ(pi.height, 5u);
    for (u32 y = 0; y < 5; ++y)
        for (u32 x = 0; x < 7; ++x) {
            // Rows are packed, as the row stride passed to libpng was 0. Pixel 6,4 starts at (4 *
            // 7 + 6) * 3 = 102.
            const u8* p = buf.data() + (y * 7 + x) * 3;
            EXPECT_EQ((u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2], rgb(img, s32(x), s32(y)));
        }
    Ref<Image> back = PngFile::read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(rgb(back, 6, 4), rgb(img, 6, 4));
    EXPECT_TRUE(PngFile::read(std::string(dir) + "/missing.png").isNull());
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
