/*
 * Provides a spacer or separator whose component asks this object for its sizes and, when there is
 * a look, for its painting. The size given at creation is fixed across the axis; along it the
 * filler may grow without limit.
 */
#include "Filler.h"
#include "ThemableComp.h"

namespace {
class FillerImpl : public Filler, public SizeHdlr, public PaintHdlr {
public:
    FillerImpl(u32 orient, const Dim& size, u32 lookOf, u32 colourOf)
        : dim(size), orientation(orient), look(lookOf), colour(colourOf), c(Comp::create()) {
        lockRef();
        c->setTransparent(true);
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        if (look != 0) c->setPaintHdlr(Ref<PaintHdlr>(this));
        // An etched line is two pixels thick, so the size across it is raised to at least 2: a
        // horizontal 0 x 0 becomes 0 x 2.
        if (look == 1) {
            if (orientation == 0 && dim.h <= 2) dim.h = 2;
            if (orientation != 0 && dim.w <= 2) dim.w = 2;
        }
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Dim size(u32 kind, const Dim&) override {
        // Kinds 0 and 1 get the plain size. For other kinds a horizontal 10 x 2 filler answers
        // UNBOUNDED x 2.
        if (kind <= 1) return dim;
        return orientation == 0 ? Dim(Dim::UNBOUNDED, dim.h) : Dim(dim.w, Dim::UNBOUNDED);
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = c->size();
        if (d.w == 0 || d.h == 0) return;
        s32 r = s32(d.w) - 1, b = s32(d.h) - 1;
        if (look == 1 && orientation != 0) {
            // A black line with a white one beside it gives the etched look.
            g->drawLine(0, 0, 0, b, 0x000000);
            g->drawLine(1, 0, 1, b, 0xFFFFFF);
        } else if (look == 1) {
            g->drawLine(0, 0, r, 0, 0x000000);
            g->drawLine(0, 1, r, 1, 0xFFFFFF);
        } else if (look == 2) {
            g->fillRect(Rect(0, 0, r, b), colour);
        }
    }

private:
    Dim dim;
    u32 orientation, look, colour;
    Ref<Comp> c;
};
}  // namespace

Ref<Filler> Filler::create(u32 orientation) { return create(orientation, Dim(), 0, 0); }
Ref<Filler> Filler::create(u32 orientation, const Dim& size) { return create(orientation, size, 0, 0); }
Ref<Filler> Filler::create(u32 orientation, u32 look) { return create(orientation, Dim(), look, 0); }
Ref<Filler> Filler::create(u32 orientation, const Dim& size, u32 look) { return create(orientation, size, look, 0); }
Ref<Filler> Filler::create(u32 orientation, const Dim& size, u32 look, u32 colour) {
    return Ref<Filler>(new FillerImpl(orientation, size, look, colour));
}
