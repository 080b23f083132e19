/*
 * Saves images as PNG files and loads them back through libpng. Both directions open the file
 * under a guard that closes it on return, create the libpng structures, and set a jump point
 * before any reading or writing. An error inside libpng jumps back there, where the structures are
 * freed and failure is returned.
 */
#include "PngFile.h"
#include <csetjmp>
#include <cstdio>
#include <vector>
#include <png.h>

namespace {
struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};
}

bool PngFile::write(const Ref<Image>& image, const std::string& path) {
    if (!image || image->width() == 0 || image->height() == 0) return false;
    FileCloser fc{std::fopen(path.c_str(), "wb")};
    if (!fc.f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Created before setjmp, so it still exists after a jump back and is freed on return.
    std::vector<u8> row(size_t(image->width()) * 3);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, fc.f);
    png_set_IHDR(png, info, image->width(), image->height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < image->height(); ++y) {
        const u32* src = image->pixels() + size_t(y) * image->width();
        for (u32 x = 0; x < image->width(); ++x) {
            // 0xFF306090 is written as the bytes 0x30, 0x60, 0x90.
            row[x * 3] = u8(src[x] >> 16);
            row[x * 3 + 1] = u8(src[x] >> 8);
            row[x * 3 + 2] = u8(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushing here brings out a late write error, such as a full disk, which the guard's close
    // would ignore.
    return std::fflush(fc.f) == 0;
}

Ref<Image> PngFile::read(const std::string& path) {
    FileCloser fc{std::fopen(path.c_str(), "rb")};
    if (!fc.f) return nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    Ref<Image> out;
    std::vector<u8> row;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return nullptr;
    }
    png_init_io(png, fc.f);
    // Set before the header is read, so that an oversized picture fails there.
    png_set_user_limits(png, Image::MAX_SIDE, Image::MAX_SIDE);
    png_read_info(png, info);
    // These conversions bring the file's colour types to four 8-bit channels: palettes and
    // low-depth greys are expanded, 16 bits cut to 8, grey tripled, and missing alpha set to 0xFF.
    // They must precede the info update, which recomputes the row size.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    u32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    out = Image::create(w, h);
    // The row pointers below are spaced w * 4 bytes apart, so another row size would not fit them.
    if (!out || png_get_rowbytes(png, info) != size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    row.resize(size_t(w) * 4 * h);
    std::vector<png_bytep> rows(h);
    for (u32 y = 0; y < h; ++y) rows[y] = row.data() + size_t(y) * w * 4;
    // Interlaced files fill the rows over several passes, so the whole picture is held at once.
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    // The image limits keep w * h within 16 << 20, so the 32-bit product cannot wrap.
    for (u32 i = 0; i < w * h; ++i) {
        const u8* p = row.data() + size_t(i) * 4;
        out->pixels()[i] = (u32(p[3]) << 24) | (u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2];
    }
    return out;
}
