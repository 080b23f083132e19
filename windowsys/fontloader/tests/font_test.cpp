/*
 * Checks fonts at three levels: the widths and grey levels of the supplied files, the parser's
 * refusal of damaged bytes, and the pixels that drawing text leaves in an image. The damage cases
 * all start from one good file and change a single thing, so each refusal has one cause.
 */
#include <gtest/gtest.h>
#include <vector>
#include "windowsys/fontloader/WinFont.h"
#include "windowsys/graphicsvc/Graphics.h"
#include "platform/system/EmbFile.h"

namespace {
// A file that does not open gives an empty vector, which the caller's size check then reports.
std::vector<u8> fileBytes(const char* name) {
    Ref<EmbFile> f = EmbFile::open(name);
    std::vector<u8> b;
    if (!f) return b;
    b.resize(size_t(f->size()));
    f->read(b.data(), u32(b.size()));
    return b;
}
}

TEST(WinFont, GeneratedFontsKeepTheFormattersWidths) {
    for (const char* name : {"dpl_n7.fnt", "dpl_b7.fnt", "dpl_b13.fnt", "default.fnt"}) {
        Ref<WinFont> f = WinFont::create(name);
        ASSERT_TRUE(f) << name;
        EXPECT_GE(f->height(), 8u) << name;
        EXPECT_EQ(f->charWidth(0x80), 1u) << name;
        u32 digit = f->charWidth('0');
        EXPECT_GT(digit, 2u) << name;
        // Equal digit widths keep columns of numbers aligned whatever their digits.
        for (char c = '1'; c <= '9'; ++c) EXPECT_EQ(f->charWidth(u8(c)), digit) << name << " " << c;
        EXPECT_EQ(f->charWidth(' ') + f->charWidth(0xA0), digit) << name;
        // 0xA0 alone is as wide as a thousands separator, whichever a language uses.
        for (u8 sep : {u8('.'), u8(','), u8('\''), u8(' '), u8(0xA0)})
            EXPECT_EQ(f->charWidth(sep), f->charWidth(0xA0)) << name;
        // Five digits and one space; the sum holds only if width() adds plain advance widths, with
        // no kerning or extra gap.
        EXPECT_EQ(f->width("12 345"), 5 * digit + f->charWidth(' ')) << name;
        EXPECT_GT(f->charWidth(0xE9), 0u) << name;  // Latin-1 letters are there
        // Grey levels: smooth edges, not a one-bit font.
        const u8* g = f->glyph('O');
        u32 mid = 0;
        // Counts only levels strictly between paper and ink; a one-bit font would leave this at 0.
        for (u32 i = 0; i < f->charWidth('O') * f->height(); ++i) mid += g[i] > 0 && g[i] < 255;
        EXPECT_GT(mid, 0u) << name;
    }
    EXPECT_GT(WinFont::create("dpl_b13.fnt")->height(), WinFont::create("dpl_b7.fnt")->height());
    EXPECT_GE(WinFont::create("dpl_b7.fnt")->width("Duplora"), WinFont::create("dpl_n7.fnt")->width("Duplora"));
}

TEST(WinFont, DamagedFilesAreRefused) {
    std::vector<u8> good = fileBytes("dpl_n7.fnt");
    // More than 300 bytes puts each offset and cut position used below inside the file, and past
    // the 266 bytes of header and widths.
    ASSERT_GT(good.size(), 300u);
    ASSERT_TRUE(WinFont::parse(good.data(), good.size()));
    struct Damage {
        const char* what;
        size_t at;
        // With -3 the last byte is dropped; for -2 and -3 the position is not used.
        int value;  // -1: cut the file there; -2: one byte more
    };
    // Index 10 + 'A' is the width entry of 'A', behind the 10 header bytes. A width of 1 is legal
    // in itself, so that case gets past the range check and is refused because the glyph total no
    // longer equals the file's length.
    const Damage cases[] = {
        {"bad magic", 0, 'X'},
        {"bad version", 6, 2},
        {"height 0", 7, 0},
        {"height beyond 64", 7, 65},
        {"ascent above height", 8, 200},
        {"width beyond 64", 10 + 'A', 65},
        {"width changes the length", 10 + 'A', 1},
        {"cut in the header", 5, -1},
        {"cut in the widths", 100, -1},
        {"cut in the glyphs", 0, -3},
        {"trailing byte", 0, -2},
    };
    for (const Damage& d : cases) {
        std::vector<u8> b = good;
        if (d.value == -1) b.resize(d.at);
        else if (d.value == -2) b.push_back(0);
        else if (d.value == -3) b.resize(b.size() - 1);
        else b[d.at] = u8(d.value);
        EXPECT_TRUE(WinFont::parse(b.data(), b.size()).isNull()) << d.what;
    }
    EXPECT_TRUE(WinFont::parse(nullptr, 0).isNull());
    EXPECT_TRUE(WinFont::create("no-such-font.fnt").isNull());
}

TEST(WinFont, TextBlendsItsGreyLevelsIntoThePicture) {
    Ref<WinFont> f = WinFont::create("dpl_n7.fnt");
    ASSERT_TRUE(f);
    Ref<Image> img = Image::create(60, 20, 0xFFFFFFFFu);
    Ref<Graphics> g = Graphics::create(img);
    std::vector<std::string> seen;
    g->setTextSink([&](const char* t, const Rect&) { seen.push_back(t); });
    g->drawText(f, "Hi 0", 2, 2, 0x000000);
    // Corners are inclusive, so this clip is one pixel, not empty.
    g->derive(Point(), Rect(0, 0, 0, 0))->drawText(f, "clipped", 0, 0, 0);
    ASSERT_EQ(seen.size(), 1u);  // the derived target has no sink
    u32 black = 0, grey = 0;     // dark ink and edges in between
    for (u32 y = 0; y < 20; ++y)
        for (u32 x = 0; x < 60; ++x) {
            u32 p = img->pixel(s32(x), s32(y)) & 0xFFFFFF;
            // The paper is white and the ink black, so a low byte under 0x60 means mostly ink. A
            // dark grey such as 0x202020 counts in both sums.
            black += (p & 0xFF) < 0x60;
            grey += p != 0 && p != 0xFFFFFF && (p & 0xFF) == ((p >> 8) & 0xFF);
        }
    EXPECT_GT(black, 5u);
    EXPECT_GT(grey, 5u);
    // Nothing left of x = 2 or past the text's width.
    for (u32 y = 0; y < 20; ++y) {
        EXPECT_EQ(img->pixel(0, s32(y)) & 0xFFFFFF, 0xFFFFFFu);
        // The text starts at x = 2, so 2 + width is the first column after its last cell.
        EXPECT_EQ(img->pixel(s32(2 + f->width("Hi 0")), s32(y)) & 0xFFFFFF, 0xFFFFFFu);
    }
}
