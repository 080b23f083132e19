/*
 * Paints a bevelled bar on its own component, which calls back here for size and painting. The
 * size is fixed at creation, so the room a layout offers is ignored.
 */
#include "SpeedBar.h"
#include "windowsys/graphicsvc/Graphics.h"
#include "windowsys/windowing/Handlers.h"

namespace {
class SpeedBarImpl : public SpeedBar, public SizeHdlr, public PaintHdlr {
public:
    SpeedBarImpl(u32 w, u32 h, u32 fill, u32 light, u32 dark)
        : width(w), height(h), fillColour(fill), lightColour(light), darkColour(dark), surface(Comp::create()) {
        lockRef();
        surface->setSizeHdlr(Ref<SizeHdlr>(this));
        surface->setPaintHdlr(Ref<PaintHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return surface; }
    Dim size(u32, const Dim&) override { return Dim(width, height); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        // Below 2 pixels either way the light and dark edges would fall on the same line.
        if (width < 2 || height < 2) return;
        s32 r = s32(width) - 1, b = s32(height) - 1;
        g->drawLine(0, 0, r, 0, lightColour);
        g->drawLine(0, 1, 0, b, lightColour);
        // At width 2, r is 1 and the inside would run from 1 to 0, so filling starts at 3 by 3.
        if (width > 2 && height > 2) g->fillRect(Rect(1, 1, r - 1, b - 1), fillColour);
        // Drawn after the light edges, so the corners they share come out dark.
        g->drawLine(0, b, r, b, darkColour);
        g->drawLine(r, 0, r, b - 1, darkColour);
    }

private:
    u32 width, height, fillColour, lightColour, darkColour;
    Ref<Comp> surface;
};
}  // namespace

Ref<SpeedBar> SpeedBar::create(u32 width, u32 height, u32 fillColour, u32 lightColour, u32 darkColour) {
    return Ref<SpeedBar>(new SpeedBarImpl(width, height, fillColour, lightColour, darkColour));
}
