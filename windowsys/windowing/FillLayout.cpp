/*
 * Stacks all visible children on the same inner area and derives the parent's size from theirs
 * plus the insets.
 */
#include "FillLayout.h"
#include <algorithm>

namespace {
// Saturates, so an unbounded maximum stays unbounded when insets are added instead of wrapping to
// a tiny size.
u32 addSat(u32 a, u32 b) { return a > Dim::UNBOUNDED - b ? Dim::UNBOUNDED : a + b; }
}

Dim FillLayout::size(const Ref<Comp>& comp, u32 kind, const Dim& hint) {
    u32 l, t, r, b;
    comp->insets(l, t, r, b);
    Dim out(kind == 2 ? Dim::UNBOUNDED : 0, kind == 2 ? Dim::UNBOUNDED : 0);
    bool any = false;
    for (u32 i = 0; i < comp->childCount(); ++i) {
        Ref<Comp> c = comp->child(i);
        if (!c->isVisible()) continue;
        Dim d = c->requestSize(kind, hint);
        if (kind == 2) {
            // A maximum must suit every visible child, so the smallest wins: 300 and 200 give 200,
            // plus the insets.
            out.w = any ? std::min(out.w, d.w) : d.w;
            out.h = any ? std::min(out.h, d.h) : d.h;
        } else {
            out.w = std::max(out.w, d.w);
            out.h = std::max(out.h, d.h);
        }
        any = true;
    }
    return Dim(addSat(out.w, l + r), addSat(out.h, t + b));
}

void FillLayout::layout(const Ref<Comp>& comp) {
    u32 l, t, r, b;
    comp->insets(l, t, r, b);
    Dim s = comp->size();
    // Insets wider than the component give 0 here; the unsigned subtraction would wrap.
    Dim inner(s.w > l + r ? s.w - l - r : 0, s.h > t + b ? s.h - t - b : 0);
    for (u32 i = 0; i < comp->childCount(); ++i) {
        Ref<Comp> c = comp->child(i);
        if (c->isVisible()) c->setBounds(Point(s32(l), s32(t)), inner);
    }
}
