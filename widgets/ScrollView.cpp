/*
 * Shows a view with scroll bars and keeps the bars' ranges, the sizes of view and content, and the
 * view's scroll offset in step. Layout events from the view or its content lead to synchronise,
 * which shows or hides bars, resets their ranges and then moves the content; events from the bars
 * lead to applyBars, which only moves the content. reveal works the other way, from a wanted
 * rectangle to an offset that it gives to both the bars and the view. Without a view these three
 * do nothing.
 */
#include <algorithm>
#include "Table.h"
#include "View.h"
#include "ScrollView.h"
#include "ThemableComp.h"
#include "WidgetEvents.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/FillLayout.h"

namespace {
// The cells of the 2 x 2 table: the view fills what the bars leave, the
// vertical bar stands to its right, the horizontal one below it. An empty
// bar cell takes no room.
class ScrollViewLayout : public Layout {
public:
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override {
        if (kind == 2) return Dim(Dim::UNBOUNDED, Dim::UNBOUNDED);
        Dim v = cell(comp, 0)->requestSize(kind, hint);
        Dim right = cell(comp, 1)->requestSize(1), below = cell(comp, 2)->requestSize(1);
        u32 l, t, r, b;
        comp->insets(l, t, r, b);
        return Dim(layoutmath::add(layoutmath::add(v.w, right.w), l + r),
                   layoutmath::add(layoutmath::add(v.h, below.h), t + b));
    }
    void layout(const Ref<Comp>& comp) override {
        if (comp->childCount() < 4) return;
        u32 l, t, r, b;
        comp->insets(l, t, r, b);
        Dim s = comp->size();
        u32 w = s.w > l + r ? s.w - l - r : 0, h = s.h > t + b ? s.h - t - b : 0;
        // A bar gets no more than the space there is, so w - bw and h - bh cannot wrap. In 200 x
        // 150 without insets and with bars 16 thick, the view gets 184 x 134 and the corner cell
        // is 16 x 16 at (184, 134).
        u32 bw = std::min(cell(comp, 1)->requestSize(1).w, w), bh = std::min(cell(comp, 2)->requestSize(1).h, h);
        s32 x = s32(l), y = s32(t);
        s32 x2 = x + s32(w - bw), y2 = y + s32(h - bh);
        cell(comp, 0)->setBounds(Point(x, y), Dim(w - bw, h - bh));
        cell(comp, 1)->setBounds(Point(x2, y), Dim(bw, h - bh));
        cell(comp, 2)->setBounds(Point(x, y2), Dim(w - bw, bh));
        cell(comp, 3)->setBounds(Point(x2, y2), Dim(bw, bh));
    }

private:
    // Cell (column, row) is child 2 x row + column.
    static Ref<Comp> cell(const Ref<Comp>& comp, u32 i) { return comp->child(i); }
};

// A length rounded down to a whole number of steps (no rounding without a step).
u32 wholeSteps(u32 v, u32 step) { return step ? v - v % step : v; }

class ScrollViewImpl : public ScrollView, public EventHdlr, public RevealHdlr, public PaintHdlr {
public:
    ScrollViewImpl(const Ref<View>& viewOf, bool autoH, bool autoV)
        : table(Table::create(2, 2)), view(viewOf), autoHorizontal(autoH), autoVertical(autoV) {
        lockRef();
        Ref<Comp> tc = table->comp();
        tc->setClassName(widgetClassName("ScrollView"));
        viewCell()->setPaintHdlr(Ref<PaintHdlr>(this));
        viewCell()->setLayout(FillLayout::create());
        tc->setLayout(Ref<Layout>(new ScrollViewLayout()));
        tc->setTransparent(true);
        tc->setRevealHdlr(Ref<RevealHdlr>(this));
        {
            Ref<EventHdlr> me(this);
            // With a view, synchronise below replaces page and total; the step of 10 stays until a
            // step setter is called.
            hBar = ScrollBar::create(0, 0, 10, 100, 1000);
            vBar = ScrollBar::create(1, 0, 10, 100, 1000);
            hBar->eventNode()->add(me);
            vBar->eventNode()->add(me);
            if (view) {
                view->comp()->layoutNode()->add(me);
                if (Ref<ContainerInt> content = view->content()) content->comp()->layoutNode()->add(me);
                table->add(0, 0, view);
            }
            // A bar that is not automatic is in the table from the start and is later only enabled
            // or disabled.
            if (!autoHorizontal) {
                table->add(0, 1, hBar);
                hShown = true;
            }
            if (!autoVertical) {
                table->add(1, 0, vBar);
                vShown = true;
            }
            synchronise();
        }  // the handler reference goes before the lock
        unlockRef();
    }
    Ref<Comp> comp() override { return table->comp(); }

    Point steps() override { return Point(s32(hBar->step()), s32(vBar->step())); }
    void setSteps(u32 h, u32 v) override {
        hBar->setStep(h);
        vBar->setStep(v);
    }
    void setHorizontalStep(u32 n) override {
        // From the first call on, the offsets set by synchronise and applyBars in this direction
        // are rounded down to whole steps; setSteps leaves this switch alone.
        snapH = true;
        hBar->setStep(n);
    }
    void setVerticalStep(u32 n) override {
        snapV = true;
        vBar->setStep(n);
    }
    u32 background() override { return bg; }
    void setBackground(u32 colour) override {
        if (colour == bg) return;
        bg = colour;
        viewCell()->repaint();
    }
    Ref<ScrollBar> horizontalBar() override { return hBar; }
    Ref<ScrollBar> verticalBar() override { return vBar; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (LayoutEv::cast(ev)) {
            // Layout events with other ids are ignored; whatever is no layout event comes from a
            // bar.
            if (ev->id() == 0) synchronise();
            return;
        }
        applyBars();
    }

    void reveal(s32 x, s32 y, u32 w, u32 h, u32 hMode, u32 vMode) override {
        if (!view) return;
        // The bars' ranges must be those of the sizes now, or they would cut the move short.
        synchronise();
        Ref<Comp> vc = view->comp();
        Point cur = vc->scrollOffset();
        Dim d = vc->size();
        s64 nx = along(cur.x, x, w, d.w, hMode, Comp::ALIGN_LEFT, Comp::ALIGN_RIGHT);
        s64 ny = along(cur.y, y, h, d.h, vMode, Comp::ALIGN_TOP, Comp::ALIGN_BOTTOM);
        // The offset stays where the bars can stand, so both tell the same.
        Dim content = contentSize();
        nx = std::clamp<s64>(nx, 0, std::max<s64>(s64(content.w) - s64(d.w), 0));
        ny = std::clamp<s64>(ny, 0, std::max<s64>(s64(content.h) - s64(d.h), 0));
        hBar->setValue(u32(nx));
        vBar->setValue(u32(ny));
        // The bars' setters post no event, so the view has to be moved here as well.
        vc->setScrollOffset(Point(s32(nx), s32(ny)));
    }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = viewCell()->size();
        if (d.w && d.h) g->fillRect(Rect(Point(), d), bg);
    }

private:
    Ref<Comp> viewCell() { return table->cell(0, 0)->comp(); }
    Dim contentSize() {
        Ref<ContainerInt> content = view ? view->content() : nullptr;
        return content ? content->comp()->size() : Dim();
    }

    // One direction of a reveal: the new offset for a rectangle at p of length len in a view of length room.
    static s64 along(s32 offset, s32 p, u32 len, u32 room, u32 mode, u32 keepStart, u32 keepEnd) {
        // p counts from the visible edge, so it is added to the offset. With offset 100 and room
        // 200, a rectangle at 250 of length 30 ends 80 past the edge and gives 180, one at -20
        // gives 80, and one already in sight leaves 100.
        s64 at = p, l = len;
        // Too long to fit: keepEnd shows its end, keepStart its start, other modes its middle.
        // Length 300 in room 200 moves the start by 100, 0 or 50.
        if (l > s64(room)) {
            if (mode == keepEnd) at += l - room;
            else if (mode != keepStart) at += (l - s64(room)) / 2;
            l = room;
        }
        if (at < 0) return s64(offset) + at;
        if (at + l > s64(room)) return s64(offset) + at + l - room;
        return offset;
    }

    // Shows, hides, enables a bar as its direction needs it.
    void place(bool needed, bool autoFlag, bool& shown, u32 column, u32 row, const Ref<ScrollBar>& bar) {
        if (!autoFlag) {
            bar->comp()->setEnabled(needed);
            return;
        }
        // shown keeps a bar from being added or removed twice when the need has not changed since
        // the last call.
        if (needed && !shown) {
            table->add(column, row, bar);
            shown = true;
        } else if (!needed && shown) {
            table->remove(column, row, bar);
            shown = false;
        }
    }

    // Total the content's extent, page the visible part of it (whole steps
    // when snapping), value inside the range; then the content follows.
    static u32 range(const Ref<ScrollBar>& bar, u32 viewLen, u32 contentLen, bool snap) {
        u32 total = contentLen;
        u32 page = std::min(viewLen, contentLen);
        if (snap) {
            u64 v = contentLen ? u64(total) * viewLen / contentLen : 0;
            // Rounding the page down lets the end be reached on a whole step: view 185, content
            // 1000 and step 10 give page 180 and last value 820, while 815 would be rounded to 810
            // and hide the last 5 pixels.
            page = wholeSteps(u32(std::min<u64>(v, total)), bar->step());
        }
        // The total goes first, as a page above the current total would be refused, and the value
        // last, as it is limited by both.
        bar->setTotal(total);
        bar->setPageSize(page);
        u32 x = bar->value();
        if (u64(x) + page > total) x = total - page;
        if (snap) x = wholeSteps(x, bar->step());
        bar->setValue(x);
        return bar->value();
    }

    void synchronise() {
        if (!view) return;
        Ref<Comp> vc = view->comp();
        Dim v = vc->size(), cs = contentSize();
        place(v.w < cs.w, autoHorizontal, hShown, 0, 1, hBar);
        place(v.h < cs.h, autoVertical, vShown, 1, 0, vBar);
        // Read again, because adding or removing a bar can change the view's size.
        v = vc->size();
        cs = contentSize();
        u32 x = range(hBar, v.w, cs.w, snapH);
        u32 y = range(vBar, v.h, cs.h, snapV);
        vc->setScrollOffset(Point(s32(x), s32(y)));
    }

    void applyBars() {
        if (!view) return;
        u32 x = hBar->value(), y = vBar->value();
        // Only the offset is rounded, not the bar's value, so the knob can still move between
        // steps: 437 with step 10 scrolls to 430.
        if (snapH) x = wholeSteps(x, hBar->step());
        if (snapV) y = wholeSteps(y, vBar->step());
        view->comp()->setScrollOffset(Point(s32(x), s32(y)));
    }

    Ref<Table> table;
    Ref<ScrollBar> hBar, vBar;
    // Whether each bar is in the table now, set by the constructor and by place.
    bool hShown = false, vShown = false;
    u32 bg = 0;
    Ref<View> view;
    bool autoHorizontal, autoVertical;
    bool snapH = false, snapV = false;
};
}  // namespace

Ref<ScrollView> ScrollView::create(const Ref<View>& view, bool autoHorizontal, bool autoVertical) {
    return Ref<ScrollView>(new ScrollViewImpl(view, autoHorizontal, autoVertical));
}
