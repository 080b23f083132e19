/*
 * Creates, reads, changes and copies pixel pictures stored row by row, with pixel (x, y) at y * w
 * + x.
 */
#include "Image.h"

Ref<Image> Image::create(u32 width, u32 height, u32 argb) {
    // 8192 x 8192 passes both side limits but makes 64 << 20 pixels, over the total allowed.
    if (width > MAX_SIDE || height > MAX_SIDE || u64(width) * height > MAX_PIXELS) return nullptr;
    return Ref<Image>(new Image(width, height, argb));
}

u32 Image::pixel(s32 x, s32 y) const {
    if (x < 0 || y < 0 || u32(x) >= w || u32(y) >= h) return 0;
    return data[size_t(y) * w + u32(x)];
}

void Image::setPixel(s32 x, s32 y, u32 argb) {
    if (x < 0 || y < 0 || u32(x) >= w || u32(y) >= h) return;
    data[size_t(y) * w + u32(x)] = argb;
}

void Image::fill(u32 argb) {
    for (u32& p : data) p = argb;
}

Ref<Image> Image::copy() const {
    Ref<Image> c(new Image(w, h, 0));
    c->data = data;
    return c;
}
