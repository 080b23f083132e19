/*
 * Draws a disk's partitions as columns and lets the user resize them, holding two lists that share
 * their indexes: model in the owner's unit and cols in pixels. Edits of the model (setEntries,
 * resetSizes, scaleSizes) go through modelToPixels to the columns. Mouse and key edits go the
 * other way: event calls moveColumn, which shifts pixels between columns, and pixelsToModel works
 * out the sizes from them. Both directions rest on total, the sum of sizes taken in setEntries,
 * and on minPixels, which modelToPixels sets.
 */
#include "DiskLayoutBar.h"
#include <algorithm>
#include "duplora/core/TextTable.h"
#include "duplora/core/UiResources.h"
#include "platform/inputcodes/KeyCodes.h"

namespace {
// A partition column is never drawn narrower than this, bar room permitting.
constexpr u64 MIN_PIXELS = 10;
// One drag event moves a column by at most this many pixels either way.
constexpr s64 MAX_DRAG = 1024;

// a x b / c without a division by zero: nothing to share gives nothing.
u64 share(u64 a, u64 b, u64 c) { return c ? a * b / c : 0; }

Ref<WinFont> barFont() {
    Ref<WinFont> f = uiResources().normalFont;
    return f ? f : WinFont::create("dpl_n7.fnt");
}

class DiskLayoutBarImpl : public DiskLayoutBar, public PaintHdlr, public SizeHdlr, public EventHdlr {
public:
    DiskLayoutBarImpl(u32 w, u32 h) : surface(Comp::create()), width(w), height(h) {
        // References to this are made below before create holds one; the lock keeps the object
        // alive when those temporary ones are released.
        lockRef();
        surface->setPaintHdlr(Ref<PaintHdlr>(this));
        surface->setSizeHdlr(Ref<SizeHdlr>(this));
        surface->setFocusable(true);
        surface->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        surface->eventNode()->add(Ref<EventHdlr>(this));
        surface->mouseNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return surface; }

    Dim size(u32, const Dim&) override { return Dim(width, height); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    // An entry's incoming initialSize is ignored: its size on arrival is what resetSizes returns
    // to. A null list counts as empty. The selected column stays as it was, and the listener is
    // not told.
    void setEntries(const Ref<TList<Ref<LayoutBarEntry>>>& given) override {
        givenEntries = given;
        model = TList<Ref<LayoutBarEntry>>::create();
        cols = TList<Ref<LayoutBarEntry>>::create();
        total = 0;
        u32 n = given ? given->size() : 0;
        for (u32 i = 0; i < n; i++) {
            const Ref<LayoutBarEntry>& g = given->get(i);
            Ref<LayoutBarEntry> m = LayoutBarEntry::create();
            m->minSize = g->minSize;
            m->size = g->size;
            m->maxSize = g->maxSize;
            m->kind = g->kind;
            m->fsName = g->fsName;
            m->name = g->name;
            m->index = g->index;
            m->initialSize = g->size;
            model->add(m);
            // A blank column for modelToPixels to fill. The index is not copied there, so it has
            // to be read from entries().
            cols->add(LayoutBarEntry::create());
            total += m->size;
        }
        overfull = n > MAX_ENTRIES;
        modelToPixels();
        surface->repaint();
    }
    Ref<TList<Ref<LayoutBarEntry>>> entries() override { return model; }
    Ref<TList<Ref<LayoutBarEntry>>> columns() override { return cols; }

    // Walks the columns as paint lays them out: from x = 1, with one separator pixel after each,
    // while empty columns take no pixel at all. Widths 10, 0 and 20 give column 0 the pixels 1 to
    // 10 and column 2 the pixels 12 to 31; the separator at 11 gives -1.
    s32 columnAt(s32 x, s32) override {
        if (!cols) return -1;
        s64 at = 1;
        for (u32 i = 0; i < cols->size(); i++) {
            u64 w = cols->get(i)->size;
            if (w == 0) continue;
            if (x >= at && x < at + s64(w)) return s32(i);
            at += s64(w) + 1;
        }
        return -1;
    }
    // Leaves the listener untold; event tells it after a user's choice.
    void setSelected(s32 column) override {
        selectedColumn = column;
        surface->repaint();
    }
    s32 selected() override { return selectedColumn; }
    void setListener(const Ref<LayoutBarListener>& l) override { listener = l; }
    bool isOverfull() override { return overfull; }
    void setDragLocked(bool on) override { dragLocked = on; }

    void resetSizes() override {
        if (!model) return;
        for (u32 i = 0; i < model->size(); i++) model->get(i)->size = model->get(i)->initialSize;
        changed();
    }

    // Works from the initial sizes, not the current ones, so spreading twice gives the same as
    // spreading once. When the partitions' initial sizes add up to 0, the sizes stay as they are.
    void scaleSizes() override {
        if (!model) return;
        u64 fixedSum = 0, growSum = 0, partSum = 0;
        for (u32 i = 0; i < model->size(); i++) {
            const Ref<LayoutBarEntry>& e = model->get(i);
            if (e->kind != LayoutBarEntry::PARTITION) {
                fixedSum += e->initialSize;
                continue;
            }
            if (e->maxSize > e->initialSize) growSum += e->initialSize;
            partSum += e->initialSize;
        }
        if (partSum > 0) spread(fixedSum, growSum);
        changed();
    }

    // A step that goes too far is cut to what the limits allow, not refused. The last column
    // cannot be moved, and an overfull bar moves none.
    void moveColumn(s32 column, s64 pixels) override {
        if (overfull || !cols || column < 0 || pixels == 0 || u32(column) + 1 >= cols->size()) return;
        Ref<LayoutBarEntry> c = cols->get(u32(column));
        if (pixels < 0) {
            u64 room = c->size > c->minSize ? c->size - c->minSize : 0;
            u64 d = std::min(u64(-pixels), room);
            if (d == 0) return;
            c->size -= d;
            // The pixels given up go to the last free-space column.
            for (u32 i = cols->size(); i-- > 0;) {
                if (i != u32(column) && cols->get(i)->kind == LayoutBarEntry::FREE_SPACE) {
                    cols->get(i)->size += d;
                    break;
                }
            }
        } else {
            u64 room = c->maxSize > c->size ? c->maxSize - c->size : 0;
            u64 d = std::min(u64(pixels), room);
            // Cutting the step to the free pixels first means the two loops below find all of it,
            // so the columns' widths keep their sum.
            d = std::min(d, freePixels(u32(column)));
            if (d == 0) return;
            c->size += d;
            u64 rest = d;
            // Free space to the right is used up first, nearest column first, then that to the
            // left from column 0 on. Growing column 1 by 30 with 20 free in column 2 and 15 in
            // column 0 takes 20 and then 10.
            for (u32 i = u32(column) + 1; i < cols->size() && rest > 0; i++) rest = takeFree(i, rest);
            for (u32 i = 0; i < u32(column) && rest > 0; i++) rest = takeFree(i, rest);
        }
        // The pixels lead here: calling changed instead would work them out again from the old
        // model and lose the move.
        pixelsToModel();
        surface->repaint();
        tell();
    }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Ref<WinFont> font = barFont();
        s32 w = s32(width), h = s32(height);
        if (overfull) {
            g->drawRect(Rect(0, 0, w - 1, h - 1), 0);
            if (!font) return;
            s32 y = (h - 2 * s32(font->height())) / 2;
            for (u32 id : {562u, 563u}) {
                Ref<String> t = TextTable::program()->get(id);
                g->drawText(font, t, (w - s32(font->width(t))) / 2, y, 0);
                y += s32(font->height());
            }
            return;
        }
        if (!cols) return;
        s32 x = 1;
        for (u32 i = 0; i < cols->size(); i++) {
            const Ref<LayoutBarEntry>& c = cols->get(i);
            const Ref<LayoutBarEntry>& m = model->get(i);
            // Nothing is drawn past the bar's right edge.
            s32 size = s32(std::min<u64>(c->size, u64(std::max(0, w - 1 - x))));
            bool isSelected = s32(i) == selectedColumn;
            u32 base = 0x00FF00, dark = 0x008000, stripe = 0x00FF00;
            if (m->kind == LayoutBarEntry::FREE_SPACE) {
                base = dark = stripe = 0xFFFFFF;
            } else if (m->minSize == m->maxSize) {
                base = dark = 0;
                stripe = 0xFFFFFF;
            }
            // A column of 4 pixels or less has no room for a frame and a filling, so it becomes a
            // plain bar, black when selected.
            if (size > 4) {
                s32 right = x + size - 2;
                g->drawRect(Rect(x, 1, x + size - 1, h - 2), 0);
                // Three layers, each painted over the one before: stripes over the whole width,
                // the base colour up to the initial size, the dark one up to the least size. A
                // grown partition thus shows its gain as stripes. The fills stop at right because
                // a shrunk column's initial size is wider than the column.
                for (s32 y = 2; y <= h - 3; y++) g->drawLine(x + 1, y, right, y, (y & 1) ? 0xFFFFFF : stripe);
                if (c->initialSize > 3)
                    g->fillRect(Rect(x + 1, 2, std::min<s64>(x + s64(c->initialSize) - 2, right), h - 3), base);
                if (c->minSize > 3)
                    g->fillRect(Rect(x + 1, 2, std::min<s64>(x + s64(c->minSize) - 2, right), h - 3), dark);
                if (isSelected) g->drawRect(Rect(x + 1, 2, right, h - 3), 0);
            } else if (size > 0) {
                g->fillRect(Rect(x, 1, x + size - 1, h - 2), isSelected ? 0 : 0xC0C0C0);
            }
            if (size <= 0) continue;
            // The label counts columns, free space included: a partition behind a free column 1 is
            // column 2 and reads "3".
            if (m->kind != LayoutBarEntry::FREE_SPACE && font)
                g->drawText(font, partitionLabel(i), x + 3, (h - s32(font->height())) / 2, 0xFFFFFF);
            x += size;
            if (i + 1 < cols->size()) {
                g->drawLine(x, 1, x, h - 2, 0xFFFFFF);
                x += 1;
            }
        }
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (overfull) return;
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            if (m->button() != 0) return;
            Point p = m->pos();
            if (m->id() == MouseEv::PRESSED) {
                // A press beside the columns selects -1, and a drag from there does nothing
                // because moveColumn refuses it.
                setSelected(columnAt(p.x, p.y));
                lastX = p.x;
                dragColumn = columnAt(p.x, p.y);
                tell();
                surface->requestFocus();
            } else if (m->id() == MouseEv::DRAGGED) {
                s64 d = std::clamp<s64>(s64(p.x) - lastX, -MAX_DRAG, MAX_DRAG);
                // Kept up to date even when the move is locked or cut short, so the next step
                // counts from the pointer's last place and not from the press.
                lastX = p.x;
                if (!dragLocked) moveColumn(dragColumn, d);
            }
            return;
        }
        Ref<KeyEv> k = KeyEv::cast(ev);
        if (!k || k->id() != KeyEv::PRESSED) return;
        s32 count = cols ? s32(cols->size()) : 0;
        switch (k->code()) {
        case Key::LEFT:
            // At the first or last column the arrow changes nothing, but the listener is still
            // told. From -1 the right arrow goes to column 0.
            if (selectedColumn > 0) selectedColumn--;
            setSelected(selectedColumn);
            tell();
            break;
        case Key::RIGHT:
            if (selectedColumn + 1 < count) selectedColumn++;
            setSelected(selectedColumn);
            tell();
            break;
        // The keypad moves one pixel a press and does not heed dragLocked.
        case Key::KP_PLUS: moveColumn(selectedColumn, 1); break;
        case Key::KP_MINUS: moveColumn(selectedColumn, -1); break;
        default: k->pass();
        }
    }

private:
    struct Pixels {
        u64 avail;
        u64 total;
    };

    // One column from its model entry with the room and total given;
    // a partition below the least width is widened to it. True when it was.
    bool toPixels(const Ref<LayoutBarEntry>& c, const Ref<LayoutBarEntry>& m, const Pixels& px) {
        c->size = share(m->size, px.avail, px.total);
        c->minSize = m->size > 0 ? share(m->minSize, px.avail, px.total) : 0;
        c->maxSize = m->size > 0 ? share(m->maxSize, px.avail, px.total) : 0;
        c->initialSize = share(m->initialSize, px.avail, px.total);
        // Both limits are raised to the least width so that moveColumn cannot shrink a column
        // below it.
        c->maxSize = std::max(c->maxSize, minPixels);
        c->minSize = std::max(c->minSize, minPixels);
        c->kind = m->kind;
        c->fsName = m->fsName;
        c->name = m->name;
        if (m->kind != LayoutBarEntry::PARTITION) return false;
        // A partition that comes out at exactly the least width counts as narrow too, though it
        // needs no widening.
        bool narrow = c->size <= minPixels;
        if (c->size < minPixels) {
            c->size = minPixels;
            c->minSize = std::max(c->minSize, c->size);
            c->maxSize = std::max(c->maxSize, c->minSize);
        }
        // Raised along with the size, so that an untouched narrow partition still equals its
        // initial size, which pixelsToModel takes as unchanged.
        c->initialSize = std::max(c->initialSize, c->minSize);
        return narrow;
    }

    // Two pixels of the width go to the frame and one to each gap between columns: 405 pixels and
    // 4 columns leave a room of 400. Narrow partitions get their width first and the others share
    // the rest. Of sizes 5 and 995, the first would get 2 pixels and is given 10, so the second
    // gets the remaining 390; at full scale it would take 398 and overrun the room.
    void modelToPixels() {
        u32 n = cols->size();
        if (n == 0) return;
        u64 room = width > 2 + (n - 1) ? width - 2 - (n - 1) : 0;
        // So many columns that the least width cannot be had: the bar's room
        // is shared equally instead, and no column reaches past the bar.
        minPixels = std::min<u64>(MIN_PIXELS, room / n);
        Pixels px{room, total};
        std::vector<bool> fixed(n, false);
        for (u32 i = 0; i < n; i++) {
            // Judged at the full scale, not with the shrinking px, so that the order of the
            // columns does not decide which ones are narrow.
            if (!toPixels(cols->get(i), model->get(i), Pixels{room, total})) continue;
            fixed[i] = true;
            px.avail -= std::min(px.avail, minPixels);
            px.total -= std::min(px.total, model->get(i)->size);
        }
        for (u32 i = 0; i < n; i++)
            if (!fixed[i]) toPixels(cols->get(i), model->get(i), px);
    }

    // Unchanged columns get their exact initial size back and those at the least width their least
    // size; only the others are worked out from pixels, which keeps rounding away from untouched
    // partitions. With a total of 1000, an unchanged 300 leaves 700, and columns of 100 and 180
    // pixels get 250 and 450.
    void pixelsToModel() {
        u64 remaining = total, changedPixels = 0;
        bool anyChanged = false;
        std::vector<bool> fixed(cols->size(), false);
        for (u32 i = 0; i < cols->size(); i++) {
            const Ref<LayoutBarEntry>& c = cols->get(i);
            const Ref<LayoutBarEntry>& m = model->get(i);
            if (c->size != c->initialSize) anyChanged = true;
            if (c->size == c->initialSize) {
                m->size = m->initialSize;
            } else if (c->size == minPixels) {
                m->size = m->minSize;
            } else {
                changedPixels += c->size;
                continue;
            }
            remaining -= std::min(remaining, m->size);
            fixed[i] = true;
        }
        // With no column changed, the loop above has already put every size back to its initial
        // one.
        if (!anyChanged) return;
        for (u32 i = 0; i < cols->size(); i++) {
            if (fixed[i]) continue;
            const Ref<LayoutBarEntry>& m = model->get(i);
            // std::clamp needs its lower bound not above the upper one, hence the inner min for
            // entries whose minSize exceeds their maxSize.
            m->size = std::clamp(share(cols->get(i)->size, remaining, changedPixels), std::min(m->minSize, m->maxSize),
                                 m->maxSize);
        }
    }

    // The room of the free columns other than the one that grows.
    u64 freePixels(u32 except) {
        u64 sum = 0;
        for (u32 i = 0; i < cols->size(); i++)
            if (i != except && cols->get(i)->kind == LayoutBarEntry::FREE_SPACE) sum += cols->get(i)->size;
        return sum;
    }
    // Takes up to rest pixels from column i when it is free space; what is still missing.
    u64 takeFree(u32 i, u64 rest) {
        const Ref<LayoutBarEntry>& c = cols->get(i);
        if (c->kind != LayoutBarEntry::FREE_SPACE) return rest;
        u64 d = std::min(c->size, rest);
        c->size -= d;
        return rest - d;
    }

    // Each growing partition gets its part of growSum, in thousandths, of growSum and fixedSum
    // together. An initial 200 with growSum 600 and fixedSum 300 is 333 thousandths of 900, which
    // gives 299.
    void spread(u64 fixedSum, u64 growSum) {
        u64 newSum = 0;
        for (u32 i = 0; i < model->size(); i++) {
            const Ref<LayoutBarEntry>& e = model->get(i);
            if (e->kind == LayoutBarEntry::SPREAD_EMPTIED || e->kind == LayoutBarEntry::FREE_SPACE) e->size = 0;
            else if (e->maxSize <= e->initialSize || growSum == 0) e->size = e->initialSize;
            else e->size = std::max(e->initialSize, (e->initialSize * 1000 / growSum) * (growSum + fixedSum) / 1000);
            newSum += e->size;
        }
        // Nothing is left to hand out, and the unsigned subtraction below would wrap around.
        if (newSum >= total) return;
        u64 rest = total - newSum;
        // What rounding and the emptied areas leave over goes to the partitions in order, each up
        // to its maxSize.
        for (u32 i = 0; i < model->size() && rest > 0; i++) {
            const Ref<LayoutBarEntry>& e = model->get(i);
            if (e->kind != LayoutBarEntry::PARTITION || e->size >= e->maxSize) continue;
            u64 d = std::min(e->maxSize - e->size, rest);
            e->size += d;
            rest -= d;
        }
        // Only what no partition can take returns to free space, in its last column.
        for (u32 i = model->size(); rest > 0 && i-- > 0;) {
            if (model->get(i)->kind == LayoutBarEntry::FREE_SPACE) {
                model->get(i)->size += rest;
                break;
            }
        }
    }

    // For edits made in the model; moveColumn, which edits the pixels, must not end here.
    void changed() {
        modelToPixels();
        surface->repaint();
        tell();
    }
    void tell() {
        if (listener) listener->layoutChanged();
    }

    Ref<Comp> surface;
    u32 width, height;
    bool dragLocked = true;
    bool overfull = false;
    Ref<LayoutBarListener> listener;
    // Set by each press, so a drag keeps resizing this column even when the pointer leaves it.
    s32 dragColumn = -1;
    s32 lastX = 0;
    Ref<TList<Ref<LayoutBarEntry>>> givenEntries;
    // Fixed by setEntries; later edits only share it out anew.
    u64 total = 0;
    Ref<TList<Ref<LayoutBarEntry>>> cols;
    Ref<TList<Ref<LayoutBarEntry>>> model;
    s32 selectedColumn = 0;
    u64 minPixels = MIN_PIXELS;
};
}  // namespace

Ref<DiskLayoutBar> DiskLayoutBar::create(u32 width, u32 height) {
    return Ref<DiskLayoutBar>(new DiskLayoutBarImpl(width, height));
}

// Column 8 gives "9" and column 9 gives "A"; the last of 32 columns gives "W".
Ref<String> DiskLayoutBar::partitionLabel(u32 column) {
    char c = column < 9 ? char('1' + column) : char('A' + (column - 9));
    return String::create(&c, 1);
}
