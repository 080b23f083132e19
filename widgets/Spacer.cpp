/*
 * Builds a transparent component whose size handler reports the one stored size, whatever kind or
 * hint it is asked with.
 */
#include "Spacer.h"
#include "ThemableComp.h"

namespace {
class SpacerImpl : public Spacer, public SizeHdlr {
public:
    explicit SpacerImpl(const Dim& size) : dim(size), c(Comp::create()) {
        // Held while a temporary Ref to this exists, before a caller owns the object.
        lockRef();
        c->setTransparent(true);
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Dim size(u32, const Dim&) override { return dim; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

private:
    Dim dim;
    Ref<Comp> c;
};
}  // namespace

Ref<Spacer> Spacer::create(const Dim& size) { return Ref<Spacer>(new SpacerImpl(size)); }
