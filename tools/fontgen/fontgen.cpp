// Build-time tool: renders a TrueType font through FreeType into our bitmap
// font format (see windowsys/fontloader/WinFont.h), with grey-level glyphs.
//   fontgen OUT.fnt FONT.ttf POINTS
// The widths follow what the text formatters pad with: all digits one width
// D (even), the blank, '.', ',' and '\'' D / 2, 0xA0 D / 2 as well (so blank
// + 0xA0 is one digit and 0xA0 alone one thousands separator), 0x80 one
// blank pixel, control characters and 0x81 to 0x9F nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {
struct Glyph {
    int width = 0;
    std::vector<unsigned char> cells;
};

int fail(const char* what) {
    std::fprintf(stderr, "fontgen: %s\n", what);
    return 1;
}

// Renders character c into a cell of the given width (its own advance when
// width < 0), centred when the cell differs from the advance.
bool render(FT_Face face, unsigned c, int width, int height, int ascent, Glyph& g) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return false;
    FT_GlyphSlot s = face->glyph;
    int advance = int((s->advance.x + 32) >> 6);
    if (width < 0) width = advance;
    if (width > 64) width = 64;
    g.width = width;
    g.cells.assign(size_t(width) * height, 0);
    int shift = (width - advance) / 2;
    const FT_Bitmap& b = s->bitmap;
    for (unsigned row = 0; row < b.rows; ++row) {
        int y = ascent - s->bitmap_top + int(row);
        if (y < 0 || y >= height) continue;
        for (unsigned col = 0; col < b.width; ++col) {
            int x = s->bitmap_left + shift + int(col);
            if (x < 0 || x >= width) continue;
            unsigned char v = b.buffer[row * b.pitch + col];
            unsigned char& d = g.cells[size_t(y) * width + x];
            if (v > d) d = v;
        }
    }
    return true;
}
}

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: fontgen OUT.fnt FONT.ttf POINTS");
    int points = std::atoi(argv[3]);
    if (points < 4 || points > 40) return fail("point size out of range");
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) return fail("FreeType does not start");
    FT_Face face;
    if (FT_New_Face(lib, argv[2], 0, &face) != 0) return fail("cannot open the font");
    if (FT_Set_Char_Size(face, 0, points * 64, 96, 96) != 0) return fail("cannot set the size");
    int ascent = int((face->size->metrics.ascender + 63) >> 6);
    int descent = int((-face->size->metrics.descender + 63) >> 6);
    int height = ascent + descent;
    if (height < 1 || height > 64) return fail("font too high");

    int digit = 0;
    for (unsigned c = '0'; c <= '9'; ++c) {
        if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0) return fail("no digits");
        int adv = int((face->glyph->advance.x + 32) >> 6);
        if (adv > digit) digit = adv;
    }
    digit += digit & 1;
    const int half = digit / 2;

    std::vector<Glyph> glyphs(256);
    for (unsigned c = 0; c < 256; ++c) {
        Glyph& g = glyphs[c];
        if (c < 32 || c == 127 || (c >= 0x81 && c <= 0x9F)) continue;
        if (c == 0x80) {
            g.width = 1;
            g.cells.assign(size_t(height), 0);
            continue;
        }
        if (c == 0xA0 || c == ' ') {
            g.width = half;
            g.cells.assign(size_t(half) * height, 0);
            continue;
        }
        int width = -1;
        if (c >= '0' && c <= '9') width = digit;
        if (c == '.' || c == ',' || c == '\'') width = half;
        if (!render(face, c, width, height, ascent, g)) render(face, '?', width, height, ascent, g);
    }

    FILE* out = std::fopen(argv[1], "wb");
    if (!out) return fail("cannot write the output");
    const unsigned char header[10] = {'D', 'P', 'L', 'F', 'N', 'T', 1, (unsigned char)height, (unsigned char)ascent, 0};
    std::fwrite(header, 1, sizeof header, out);
    for (const Glyph& g : glyphs) std::fputc(g.width, out);
    for (const Glyph& g : glyphs)
        if (!g.cells.empty()) std::fwrite(g.cells.data(), 1, g.cells.size(), out);
    bool ok = std::fclose(out) == 0;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok ? 0 : fail("write failed");
}
