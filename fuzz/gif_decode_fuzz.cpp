// GIF pictures through the decoder, all frames and the first only, and the
// frames drawn scaled as the widgets draw them.
#include "windowsys/gifdecoder/GifImage.h"
#include "windowsys/graphicsvc/Graphics.h"
#include "platform/system/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Debug::setOut(MemOutStrm::create()), true);
    (void)quiet;
    if (size > 0x40000) return 0;
    static Ref<Image> target = Image::create(64, 48);
    for (bool firstOnly : {true, false}) {
        Ref<GifImage> gif = GifImage::decode(data, size, firstOnly);
        if (!gif) continue;
        Ref<Graphics> g = Graphics::create(target);
        for (u32 i = 0; i < gif->frameCount() && i < 4; ++i)
            g->drawImage(gif->frame(i), gif->frame(i)->bounds(), Rect::ofSize(-3, 2, 70, 30));
    }
    return 0;
}
