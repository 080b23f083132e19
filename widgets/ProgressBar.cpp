/*
 * Paints a value as a run of filled blocks followed by empty ones, over a themed frame. A full
 * paint draws the frame and every position, while setValue only stores the value and asks for a
 * refresh, so that update repaints just the positions that differ between lastPainted and current.
 * Both turn values into block counts through positions and full, and both reuse one ThemeState,
 * setting its origin and size before a part is drawn.
 */
#include "ProgressBar.h"
#include "ThemeState.h"
#include "CompTheme.h"
#include "WindowCompThemeMan.h"
#include "windowsys/layouts/BoxLayout.h"

namespace {
class ProgressBarImpl : public ProgressBar, public PaintHdlr, public UpdateHdlr, public SizeHdlr {
public:
    ProgressBarImpl(u32 blockCount, const Dim& block, const Dim& margins, u32 gapOf, u32 initial, u32 max)
        : c(Comp::create()),
          maximum(max ? max : 1),
          lastPainted(initial),
          blockSize(block),
          margin(margins),
          gap(gapOf),
          blocks(blockCount),
          state(ThemeState::create()),
          current(initial) {
        // The temporary references to this made below would otherwise take the count back to zero
        // and free the object inside its own constructor.
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setUpdateHdlr(Ref<UpdateHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setLayout(HLayout::create());
        state->active = state->enabled = 1;
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    u32 value() override { return current; }
    void setValue(u32 v) override {
        current = v < maximum ? v : maximum;
        c->refresh();
    }

    Dim size(u32 kind, const Dim&) override {
        // Summed in 64 bits so that nothing is cut to 32 bits before the cap. 10 blocks of 8 with
        // gap 2 and margin 3 give 80 + 18 + 6 = 104.
        u64 w = u64(blocks) * blockSize.w + (blocks ? u64(blocks - 1) * gap : 0) + 2 * u64(margin.w);
        u64 h = u64(blockSize.h) + 2 * u64(margin.h);
        if (kind == 0) w = 100;
        if (kind == 2) w = Dim::UNBOUNDED;
        return Dim(u32(std::min<u64>(w, Dim::UNBOUNDED)), u32(std::min<u64>(h, Dim::UNBOUNDED)));
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Ref<CompTheme> bar = WindowCompThemeMan::part(ThemePart::PROGRESS_BAR);
        state->origin = state->offset = Point();
        state->size = c->size();
        bar->paint(g, state);
        u32 n = positions();
        u32 f = full(current, n);
        paintBlocks(g, ThemePart::PROGRESS_FULL, 0, f);
        paintBlocks(g, ThemePart::PROGRESS_EMPTY, f, n);
    }

    void update(const Ref<Graphics>& g) override {
        u32 n = positions();
        u32 from = full(lastPainted, n);
        lastPainted = current;
        // Growing from 30 to 52 of 100 over 10 positions gives 3 and 5, so blocks 3 and 4 turn
        // full and the second call has nothing to do; shrinking reverses the roles.
        u32 to = full(current, n);
        state->offset = Point();
        paintBlocks(g, ThemePart::PROGRESS_FULL, from, to);
        paintBlocks(g, ThemePart::PROGRESS_EMPTY, to, from);
        g->flush();
    }

private:
    // Block positions for the current width, counted signed so that a width
    // below the margins (or 0 before the first layout) gives none.
    u32 positions() const {
        s64 pitch = s64(blockSize.w) + gap;
        if (pitch <= 0) return 0;
        // Adding the pitch less one makes the division round up, so a block that fits only in part
        // still has a position: 94 pixels between the margins at a pitch of 10 give 103 / 10 = 10.
        s64 room = s64(c->size().w) - 2 * s64(margin.w) + gap + s64(blockSize.w) - 1;
        if (room <= 0) return 0;
        return u32(std::min<s64>(room / pitch, ALL_ONES32));
    }
    // Rounds down, so the last block fills only at the maximum: 39 of 100 over 10 positions is 3.
    // The constructor keeps maximum above 0 for this division.
    u32 full(u32 v, u32 n) const { return u32(std::min<u64>(u64(v) * n / maximum, n)); }

    // Blocks first to last - 1 with the part (nothing when last <= first).
    void paintBlocks(const Ref<Graphics>& g, u32 partId, u32 first, u32 last) {
        if (first >= last) return;
        Ref<CompTheme> part = WindowCompThemeMan::part(partId);
        s64 width = c->size().w;
        for (u32 i = first; i < last; ++i) {
            s64 left = s64(margin.w) + (s64(blockSize.w) + gap) * i;
            s64 right = std::min<s64>(left + s64(blockSize.w) - 1, width - s64(margin.w));
            if (right < left) continue;
            state->origin = Point(s32(left), s32(margin.h));
            state->size = Dim(u32(right - left + 1), blockSize.h);
            part->paint(g, state);
        }
    }

    Ref<Comp> c;
    u32 maximum;
    u32 lastPainted;
    Dim blockSize;
    Dim margin;
    u32 gap;
    u32 blocks;
    Ref<ThemeState> state;
    u32 current;
};
}  // namespace

Ref<ProgressBar> ProgressBar::create(u32 blocks, const Dim& blockSize, const Dim& margin, u32 gap, u32 value,
                                     u32 maximum) {
    return Ref<ProgressBar>(new ProgressBarImpl(blocks, blockSize, margin, gap, value, maximum));
}
