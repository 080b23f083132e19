/*
 * Keeps a selection and a cursor as row indices over the child components of one container.
 * Requests from callers, keys and the mouse end in doSelect, doDeselect or doSetCursor, which ask
 * the handler first, then change the state, then post an event. Inserting and removing rows bypass
 * the handler and shift the stored indices instead, so these keep naming the same rows. A request
 * to show a row that is not yet laid out is remembered and repeated when the layout event arrives.
 */
#include "ListField.h"
#include "ListFieldHandler.h"
#include <algorithm>
#include "ThemableComp.h"
#include "WidgetEvents.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"

namespace {
// Only one of the two selection stores is in use at a time: chosen in multi mode, single
// otherwise. setMulti moves the content across, and the other store is then empty or NONE.
class ListFieldImpl : public ListField, public PaintHdlr, public EventHdlr {
public:
    ListFieldImpl(u32 orientation, bool multiMode) : c(Comp::create()), node(EventNode::create()), multi(multiMode) {
        // The object hands out Refs to itself before its creator holds one, so the count is held
        // up until the constructor is through.
        lockRef();
        c->setTransparent(false);
        c->setFocusable(true);
        c->setClassName(widgetClassName("ListField"));
        // Every orientation other than 1 gives a column.
        if (orientation == 1) c->setLayout(HLayout::create());
        else c->setLayout(VLayout::create());
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        listenToComp(c, Ref<EventHdlr>(this));
        // Layout events are needed for makeVisible, whose delayed requests are carried out once
        // the rows have positions.
        c->layoutNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }

    void setHandler(const Ref<ListFieldHandler>& h) override { hdlr = WeakRef<ListFieldHandler>(h); }

    void insert(u32 index, const Ref<ContainerInt>& row) override {
        if (!row || !row->comp()) return;
        // An index past the end appends: 10 in a list of 3 rows becomes 3. The clamp must come
        // before the shifts below, which compare with the final position.
        index = std::min(index, count());
        if (multi) {
            // Rows from the insertion point on move up by one: with rows 4 and 1 selected, an
            // insertion at 2 leaves 5 and 1.
            for (u32& s : chosen)
                if (s >= index) ++s;
        } else if (single != NONE && index <= single) {
            // NONE is the largest u32 and would wrap to row 0 if incremented, hence the test
            // before each of these shifts.
            ++single;
        }
        if (cur != NONE && index <= cur) ++cur;
        if (pendingReveal != NONE && index <= pendingReveal) ++pendingReveal;
        c->insertChild(row, index);
    }

    void remove(u32 index) override {
        u32 n = count();
        if (index >= n) return;
        if (multi) {
            // The removed row must leave before the others shift. With 3 and 4 selected and row 3
            // removed, shifting first would give 3 twice.
            dropFromSelection(index);
            for (u32& s : chosen)
                if (s > index) --s;
        } else if (single == index) {
            single = NONE;
        } else if (single != NONE && single > index) {
            --single;
        }
        // The cursor stays on its row; on the removed one it passes to the row
        // that takes its place, or the new last row, so it never names a row
        // that is not there.
        if (cur != NONE && (cur > index || cur == n - 1)) cur = n - 1 == 0 ? NONE : cur - 1;
        if (pendingReveal != NONE && (pendingReveal > index || pendingReveal == n - 1))
            pendingReveal = n - 1 == 0 ? NONE : pendingReveal - 1;
        c->removeChild(index);
    }

    u32 count() override { return c->childCount(); }

    u32 rowAt(const Point& p) override {
        Ref<Comp> k = c->childAt(p);
        if (!k) return NONE;
        s32 i = c->indexOf(k);
        return i < 0 ? NONE : u32(i);
    }

    void selectAtPoint(const Point& p) override {
        u32 i = rowAt(p);
        // In single mode the row already selected is skipped, so a pointer moving within one row
        // does not ask the handler again and again. In multi mode each call asks.
        if (i != NONE && (multi || i != single) && doSelect(i)) makeVisible(i);
    }

    void select(u32 i) override {
        if (multi) {
            if (i != NONE) {
                doSelect(i);
                return;
            }
            // Goes from the back because entries vanish on the way. The handler runs inside the
            // loop and may shrink the selection itself, so the position is checked again before
            // each read.
            for (size_t k = chosen.size(); k-- > 0;)
                if (k < chosen.size()) doDeselect(chosen[k]);
            return;
        }
        if (i != NONE) {
            if (i != single) doSelect(i);
            return;
        }
        if (single != NONE) {
            // A refusal by the handler only suppresses the event here; the field is cleared on the
            // next line in either case.
            doDeselect(single);
            single = NONE;
        }
    }

    bool deselect(u32 i) override { return doDeselect(i); }

    bool isSelected(u32 i) override {
        if (multi) return std::find(chosen.begin(), chosen.end(), i) != chosen.end();
        // With nothing selected single is NONE, and without the first test NONE would count as a
        // selected row.
        return i != NONE && i == single;
    }

    u32 selected() override {
        if (multi) return chosen.empty() ? NONE : chosen.front();
        return single;
    }

    std::vector<u32> selection() override {
        if (multi) return chosen;
        return single == NONE ? std::vector<u32>() : std::vector<u32>{single};
    }

    u32 cursor() override { return cur; }
    bool setCursor(u32 i) override { return doSetCursor(i); }
    Ref<EventNode> eventNode() override { return node; }

    bool followsPointer() override { return follows; }
    void setFollowsPointer(bool on) override { follows = on; }
    bool clearsOnLeave() override { return clears; }
    void setClearsOnLeave(bool on) override { clears = on; }
    u32 background() override { return bg; }
    void setBackground(u32 colour) override {
        if (colour == bg) return;
        bg = colour;
        c->repaint();
    }

    bool isMulti() override { return multi; }
    void setMulti(bool on) override {
        if (on == multi) return;
        if (!on) {
            // Stops at position 1, so the front entry survives as the single selection. Entries
            // the handler refuses to give up are still dropped by the clear below.
            for (size_t k = chosen.size(); k-- > 1;)
                if (k < chosen.size()) doDeselect(chosen[k]);
            single = chosen.empty() ? NONE : chosen.front();
            chosen.clear();
        } else {
            chosen.clear();
            if (single != NONE) chosen.push_back(single);
            single = NONE;
        }
        // Switched last, because doDeselect above must still work on the multi mode store.
        multi = on;
    }

    u32 maxSelected() override { return maxSel; }
    void setMaxSelected(u32 n) override {
        maxSel = n;
        // In single mode the limit is only stored. NONE is never below the number of selected
        // rows, so lifting the limit ends here too.
        if (!multi || n >= chosen.size()) return;
        if (n == 0) {
            // Nothing may stay selected.
            for (size_t k = chosen.size(); k-- > 0;)
                if (k < chosen.size()) doDeselect(chosen[k]);
            return;
        }
        // Positions c - n down to 1, each read after the removal before it.
        for (size_t k = chosen.size() - n; k >= 1; --k)
            if (k < chosen.size()) doDeselect(chosen[k]);
    }

    void selectFirst() override { trySelect(0, +1); }
    void selectLast() override {
        // In an empty list count() - 1 would wrap around to the largest u32.
        if (count()) trySelect(count() - 1, -1);
    }
    void selectNext() override {
        // In multi mode the step starts from the front entry of the selection, not from the
        // cursor.
        u32 s = selected();
        if (s == NONE) selectFirst();
        else if (s + 1 < count()) trySelect(s + 1, +1);
    }
    void selectPrevious() override {
        u32 s = selected();
        if (s == NONE) selectFirst();
        else if (s > 0) trySelect(std::min(s, count()) - 1, -1);
    }
    void selectCursorRow() override {
        // The row is scrolled to only when the handler accepted the change.
        if (cur != NONE && doSelect(cur)) makeVisible(cur);
    }
    void deselectCursorRow() override {
        if (cur != NONE && doDeselect(cur)) makeVisible(cur);
    }
    void cursorFirst() override { tryCursor(0, +1); }
    void cursorLast() override {
        // Without a cursor there is no position to move from, so all four cursor moves begin at
        // the first row.
        if (cur == NONE) cursorFirst();
        else if (count()) tryCursor(count() - 1, -1);
    }
    void cursorNext() override {
        if (cur == NONE) cursorFirst();
        else if (cur + 1 < count()) tryCursor(cur + 1, +1);
    }
    void cursorPrevious() override {
        if (cur == NONE) cursorFirst();
        else if (cur > 0) tryCursor(std::min(cur, count()) - 1, -1);
    }

    void makeVisible(u32 i) override {
        Ref<Comp> row = c->child(i);
        if (!row) return;
        // Rows not yet placed are revealed once the layout has placed them.
        if (c->needsLayout() || row->needsLayout()) {
            // Only the latest request is kept. The index is shifted by insert and remove like the
            // cursor, so it still means the same row when the layout comes.
            pendingReveal = i;
            return;
        }
        pendingReveal = NONE;
        Point p = row->pos();
        Dim d = row->size();
        c->scrollIntoView(p.x, p.y, d.w, d.h, Comp::ALIGN_LEFT, Comp::ALIGN_TOP);
    }

    void paint(const Ref<Graphics>& g, const Rect& clip) override {
        if (bg != NO_BACKGROUND) g->fillRect(clip, bg);
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // A key the list has no use for is passed on.
            if (!keyPressed(k)) k->pass();
            return;
        }
        if (LayoutEv::cast(ev)) {
            // If the row still needs a layout, makeVisible stores the request again and the next
            // layout event retries it.
            if (pendingReveal != NONE) makeVisible(pendingReveal);
            return;
        }
        Ref<MouseEv> m = MouseEv::cast(ev);
        if (!m) return;
        switch (m->id()) {
        case MouseEv::PRESSED: mousePressed(m); break;
        case MouseEv::MOVED:
        case MouseEv::DRAGGED:
            if (follows) selectAtPoint(m->pos());
            break;
        case MouseEv::LEFT:
            // In single mode this clears the selection if the handler agrees. In multi mode
            // doSelect turns NONE down, so the selection stays.
            if (clears) doSelect(NONE);
            break;
        default: break;
        }
    }

private:
    // Each accepted change is told on the node, but only while a handler is set.
    void posted() { node->post(Ref<Event>(new ListFieldEv(Ref<ListField>(this)))); }

    // The one way into the selection by request. The handler is taken from the weak reference into
    // a strong one, so it lives through the call; if it is gone or was never set, the change is
    // accepted without an event. The state changes before the event is posted, so it is already up
    // to date when listeners are told.
    bool doSelect(u32 i) {
        Ref<ListFieldHandler> h = hdlr.get();
        if (multi) {
            // A row that is not there, or no row, never joins the selection.
            if (i >= count() || chosen.size() >= maxSel) return false;
            if (h && !h->select(i)) return false;
            addToSelection(i);
        } else {
            // NONE is let through in single mode, where it means clearing the selection.
            if (i != NONE && i >= count()) return false;
            if (h && !h->select(i)) return false;
            single = i;
        }
        if (h) posted();
        return true;
    }

    // Counterpart of doSelect with the same order of question, change and event. NONE succeeds
    // without asking; in single mode any row but the selected one fails without asking.
    bool doDeselect(u32 i) {
        if (i == NONE) return true;
        Ref<ListFieldHandler> h = hdlr.get();
        if (multi) {
            if (h && !h->deselect(i)) return false;
            dropFromSelection(i);
        } else {
            if (i != single) return false;
            if (h && !h->deselect(i)) return false;
            single = NONE;
        }
        if (h) posted();
        return true;
    }

    bool doSetCursor(u32 i) {
        // NONE is allowed and takes the cursor away, if the handler agrees.
        if (i != NONE && i >= count()) return false;
        Ref<ListFieldHandler> h = hdlr.get();
        if (h && !h->setCursor(i)) return false;
        cur = i;
        if (h) posted();
        return true;
    }

    // From row i on in steps of dir, the first row whose selection is accepted.
    void trySelect(u32 i, s32 dir) {
        // The signed 64-bit counter lets a downward walk end at -1 instead of wrapping. Starting
        // at 4 with dir -1, refusals of 4 and 3 lead to 2. The count is read at each step, since
        // the handler runs in between.
        for (s64 k = i; k >= 0 && k < s64(count()); k += dir)
            if (doSelect(u32(k))) {
                makeVisible(u32(k));
                return;
            }
    }
    void tryCursor(u32 i, s32 dir) {
        for (s64 k = i; k >= 0 && k < s64(count()); k += dir)
            if (doSetCursor(u32(k))) {
                makeVisible(u32(k));
                return;
            }
    }

    // Tells whether the key was used. The arrows, Home and End count as used even when nothing
    // moves, for example Down on the last row. They move the cursor in multi mode and the
    // selection itself in single mode.
    bool keyPressed(const Ref<KeyEv>& k) {
        if (k->id() != KeyEv::PRESSED) return false;
        switch (k->code()) {
        case Key::LEFT:
        case Key::UP: multi ? cursorPrevious() : selectPrevious(); return true;
        case Key::RIGHT:
        case Key::DOWN: multi ? cursorNext() : selectNext(); return true;
        case Key::HOME: multi ? cursorFirst() : selectFirst(); return true;
        case Key::END: multi ? cursorLast() : selectLast(); return true;
        case Key::SPACE:
            if (!multi) return false;
            // Without a cursor isSelected(NONE) is false and selectCursorRow then does nothing.
            if (isSelected(cur)) deselectCursorRow();
            else selectCursorRow();
            return true;
        default: return false;
        }
    }

    void mousePressed(const Ref<MouseEv>& m) {
        if (!c->isEnabled()) return;
        c->requestFocus();
        if (!multi) {
            selectAtPoint(m->pos());
            return;
        }
        // In multi mode a press toggles the row under it and leaves the keyboard cursor where it
        // is.
        u32 i = rowAt(m->pos());
        if (i == NONE) return;
        if (isSelected(i)) doDeselect(i);
        else doSelect(i);
    }

    void addToSelection(u32 i) {
        // Selecting a selected row again must not store it twice, as one removal takes out one
        // entry only.
        if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
    }
    void dropFromSelection(u32 i) {
        auto it = std::find(chosen.begin(), chosen.end(), i);
        if (it == chosen.end()) return;
        *it = chosen.back();
        chosen.pop_back();
    }

    Ref<Comp> c;
    // Weak, so that an owner that holds the list and is also its handler does not form a cycle
    // that keeps both alive.
    WeakRef<ListFieldHandler> hdlr;
    bool follows = false, clears = false;
    Ref<EventNode> node;
    u32 bg = 0xFFFFFF;
    bool multi;
    u32 single = NONE;
    // NONE, the largest u32, can serve as no limit because the comparison with it never succeeds.
    u32 maxSel = NONE;
    u32 cur = NONE;
    std::vector<u32> chosen;
    u32 pendingReveal = NONE;
};
}  // namespace

Ref<ListField> ListField::create() { return create(0, false); }
Ref<ListField> ListField::create(u32 orientation) { return create(orientation, false); }
Ref<ListField> ListField::create(u32 orientation, bool multi) {
    return Ref<ListField>(new ListFieldImpl(orientation, multi));
}
