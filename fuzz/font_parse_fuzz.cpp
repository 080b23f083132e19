// Font files through the reader, then measured and drawn, so that every
// glyph offset the reader accepted is used.
#include "windowsys/fontloader/WinFont.h"
#include "windowsys/graphicsvc/Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x200000) return 0;
    Ref<WinFont> f = WinFont::parse(data, size);
    if (!f) return 0;
    static Ref<Image> target = Image::create(200, 70);
    char all[256];
    for (int i = 0; i < 255; ++i) all[i] = char(i + 1);
    all[255] = 0;
    (void)f->width(all);
    Ref<Graphics> g = Graphics::create(target);
    g->drawText(f, all, -5, 3, 0x102030);
    g->drawText(f, all + 100, 10, 40, 0xFFFFFF);
    return 0;
}
