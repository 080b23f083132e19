/*
 * Turns presses on two arrow buttons and on a track with a knob into a value inside a range, and
 * posts an event for such a move. The outer bar owns the arrows and their repeat timer and hands
 * value, step, page and total to the slider, which alone stores them and does paging, dragging and
 * painting. Knob position and size are derived from those numbers and the slider's size, and are
 * kept for painting and hit tests. User moves store the new value first and post afterwards, so a
 * handler reads the new value from the bar.
 */
#include <algorithm>
#include "ThemeState.h"
#include "CompTheme.h"
#include "WindowCompThemeMan.h"
#include "ScrollBar.h"
#include "Button.h"
#include "ThemableComp.h"
#include "WidgetEvents.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/WinTimer.h"

namespace {
constexpr u32 FIRST_DELAY_MS = 500, REPEAT_MS = 100;

// Looks the bar up through a weak reference, so an event for a bar that is already gone is
// dropped.
void postScroll(const WeakRef<ScrollBar>& owner, u32 id) {
    if (Ref<ScrollBar> bar = owner.get())
        bar->eventNode()->post(Ref<Event>(new ScrollBarEv(id, Ref<Object>(bar.get()))));
}

// The track and the knob of a bar: the range values, paging, dragging and
// the theme's painting.
class ScrollSlider : public ContainerInt, public EventHdlr, public PaintHdlr, public SizeHdlr {
public:
    ScrollSlider(const Ref<ScrollBar>& bar, u32 orient, u32 v, u32 stepOf, u32 pageOf, u32 totalOf)
        : c(Comp::create()),
          vertical(orient == 1),
          value(0),
          page(std::min(pageOf, totalOf)),
          total(totalOf),
          step(stepOf),
          owner(bar),
          timer(WinTimer::create(FIRST_DELAY_MS)),
          state(ThemeState::create()) {
        lockRef();
        c->setClassName(widgetClassName("ScrollSlider"));
        {
            Ref<EventHdlr> me(this);
            listenToComp(c, me);
            c->layoutNode()->add(me);
            timer->eventNode()->add(me);
            c->setPaintHdlr(Ref<PaintHdlr>(this));
            c->setSizeHdlr(Ref<SizeHdlr>(this));
            state->active = state->enabled = 1;
            setValue(v);
            // setValue returns early when v is 0, so the knob is worked out here in any case.
            recompute();
        }  // the handler reference goes before the lock
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }

    void setValue(u32 v) {
        if (v == value) return;
        // The sum is taken in 64 bits, as v can be as large as ALL_ONES32. With total 1000 and
        // page 100, 950 becomes 900.
        value = u64(v) + page > total ? total - page : v;
        changed();
    }
    u32 getValue() const { return value; }
    void setStep(u32 s) { step = s; }
    u32 getStep() const { return step; }
    void setPage(u32 v) {
        if (v == page || v > total) return;
        page = v;
        changed();
    }
    u32 getPage() const { return page; }
    void setTotal(u32 v) {
        if (v == total) return;
        total = v;
        // Page is cut first because the limit of value depends on it: a total going from 1000 to
        // 500 with page 100 and value 900 leaves page 100 and value 400.
        page = std::min(page, v);
        value = std::min(value, v - page);
        changed();
    }
    u32 getTotal() const { return total; }
    bool isVertical() const { return vertical; }

    // The knob for a value: as long as the page's share of the track, at
    // least the theme's plain knob, placed by the value's share of the range.
    Rect knobFor(u32 v) {
        Dim nat = part(vertical ? ThemePart::VSLIDER_THUMB_SMALL : ThemePart::HSLIDER_THUMB_SMALL)->size();
        Dim s = c->size();
        // A page or total of 0 counts as 1, so there is no division by zero and a total of 0 gives
        // a knob as long as the track.
        u64 p = page <= 1 ? 1 : page, t = total <= 1 ? 1 : total;
        u32 length = vertical ? s.h : s.w;
        u64 knob = std::max<u64>(u64(length) * p / t, vertical ? nat.h : nat.w);
        knob = std::min<u64>(knob, 0x7FFFFFFF);
        s64 r = s64(t) - s64(p);
        s64 at = 0;
        if (r > 0) {
            s64 freeLen = std::max<s64>(s64(length) - s64(knob), 0);
            // The track less the knob is shared out over r = total - page. A track of 200 with
            // page 100 of total 1000 has a knob of 20, which leaves 180 free pixels over r 900, so
            // value 450 lands at 90. A v above r counts as r.
            at = std::min<s64>(s64(u64(freeLen) * std::min<u64>(v, u64(r)) / u64(r)), freeLen);
        }
        if (vertical) return Rect(Point(0, s32(at)), Dim(s.w, u32(knob)));
        return Rect(Point(s32(at), 0), Dim(u32(knob), s.h));
    }

    Dim size(u32 kind, const Dim&) override {
        Dim nat = part(vertical ? ThemePart::VSLIDER_THUMB_SMALL : ThemePart::HSLIDER_THUMB_SMALL)->size();
        if (kind <= 1) return nat;
        return vertical ? Dim(nat.w, Dim::UNBOUNDED) : Dim(Dim::UNBOUNDED, nat.h);
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim s = c->size();
        state->size = s;
        Dim kd(knobSize.w, knobSize.h);
        u32 knobPart = vertical ? ThemePart::VSLIDER_THUMB_SMALL : ThemePart::HSLIDER_THUMB_SMALL;
        u32 first = vertical ? ThemePart::VSLIDER_THUMB_LARGE : ThemePart::HSLIDER_THUMB_LARGE;
        // Picks the first knob part whose natural size fits into the knob, trying the large one,
        // then the id one below it, and otherwise keeping the small one. The ids have to stay
        // adjacent for first - 1 to hit the right part.
        for (u32 id : {first, first - 1}) {
            Dim n = part(id)->size();
            if (n.w <= kd.w && n.h <= kd.h) {
                knobPart = id;
                break;
            }
        }
        Ref<CompTheme> track = part(vertical ? ThemePart::VSLIDER_TRACK : ThemePart::HSLIDER_TRACK);
        // The track is drawn in two pieces around the knob so that only the side being paged looks
        // pressed. With a knob of 20 at 90 on a track of 200 the pieces run from 0 to 89 and from
        // 110 to 199. The shared state is put back at the end.
        u8 wasPressed = state->pressed;
        s32 knobAt = vertical ? knobPos.y : knobPos.x;
        u32 knobLen = vertical ? knobSize.h : knobSize.w;
        u32 length = vertical ? s.h : s.w;
        // Before the knob.
        state->origin = state->offset = Point();
        state->size = vertical ? Dim(s.w, u32(std::max(knobAt, 0))) : Dim(u32(std::max(knobAt, 0)), s.h);
        state->pressed = onTrack && pageDir < 0;
        if ((vertical ? state->size.h : state->size.w) > 0) track->paint(g, state);
        // The knob.
        state->pressed = dragging;
        state->origin = vertical ? Point(0, knobAt) : Point(knobAt, 0);
        state->size = vertical ? Dim(s.w, knobLen) : Dim(knobLen, s.h);
        if (knobLen > 0) part(knobPart)->paint(g, state);
        // After it.
        s64 after = s64(knobAt) + knobLen;
        u32 rest = after < s64(length) ? u32(s64(length) - after) : 0;
        state->origin = state->offset = vertical ? Point(0, s32(after)) : Point(s32(after), 0);
        state->size = vertical ? Dim(s.w, rest) : Dim(rest, s.h);
        state->pressed = onTrack && pageDir > 0;
        if (rest > 0) track->paint(g, state);
        state->origin = state->offset = Point();
        state->size = s;
        state->pressed = wasPressed;
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (WinTimerEv::cast(ev)) {
            // A tick that still arrives after the release, or after the knob reached the pointer,
            // must not page again.
            if (!repeating) return;
            timer->setPeriod(REPEAT_MS);
            pageStep(pressPoint);
            return;
        }
        if (LayoutEv::cast(ev)) {
            recompute();
            return;
        }
        if (FocusEv::cast(ev)) {
            state->focused = c->hasFocus();
        } else if (ActiveEv::cast(ev)) {
            state->active = c->isActive();
        } else if (EnableEv::cast(ev)) {
            state->enabled = c->isEnabled();
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            k->pass();
            return;
        } else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            switch (m->id()) {
            case MouseEv::PRESSED: pressed(m); return;
            case MouseEv::RELEASED: released(m); return;
            case MouseEv::DRAGGED: dragged(m); return;
            case MouseEv::ENTERED: state->hover = 1; break;
            case MouseEv::LEFT: state->hover = 0; break;
            default: return;
            }
        } else {
            return;
        }
        c->repaint();
    }

private:
    static Ref<CompTheme> part(u32 id) { return WindowCompThemeMan::part(id); }

    void recompute() {
        Rect r = knobFor(value);
        knobPos = r.pos();
        knobSize = r.size();
    }
    // Keeps the stored knob in step with the numbers after a setter changed them; dragged sets
    // knobPos itself.
    void changed() {
        recompute();
        if (c->isShown()) c->repaint();
    }

    struct Hit {
        bool inside = false, onKnob = false;
        s32 dir = 0;
    };
    Hit hitTest(const Point& p) {
        Hit h;
        if (!Rect(Point(), c->size()).contains(p)) return h;
        h.inside = true;
        h.onKnob = Rect(knobPos, knobSize).contains(p);
        h.dir = (vertical ? p.y >= knobPos.y : p.x >= knobPos.x) ? +1 : -1;
        return h;
    }

    void pressed(const Ref<MouseEv>& m) {
        if (m->button() != 0 || !c->isEnabled()) return;
        Hit h = hitTest(m->pos());
        if (!h.inside) return;
        dragging = h.onKnob;
        onTrack = !h.onKnob;
        trackPressed = !h.onKnob;
        pageDir = h.dir;
        pressPoint = m->pos();
        if (!h.onKnob) {
            repeating = true;
            timer->setPeriod(FIRST_DELAY_MS);
            // Started before the first page, because pageStep stops the timer when that page
            // already brings the knob under the pointer.
            timer->start();
            pageStep(pressPoint);
        } else {
            grab = m->pos().sub(knobPos);
        }
        c->repaint();
    }

    void released(const Ref<MouseEv>& m) {
        if (m->button() != 0) return;
        timer->stop();
        repeating = false;
        dragging = false;
        onTrack = false;
        trackPressed = false;
        c->repaint();
    }

    void dragged(const Ref<MouseEv>& m) {
        Hit h = hitTest(m->pos());
        if (trackPressed) {
            if (h.inside && !h.onKnob) {
                if (h.dir == pageDir) {
                    bool back = !onTrack;
                    pressPoint = m->pos();
                    onTrack = true;
                    repeating = true;
                    // The timer may have been stopped by pageStep when the knob reached the
                    // pointer, or by leaving the track; moving on along the pressed side starts it
                    // again at the short period.
                    if (!timer->isRunning()) {
                        timer->setPeriod(REPEAT_MS);
                        timer->start();
                    }
                    if (back) {
                        pageStep(pressPoint);
                        c->repaint();
                    }
                }
            } else {
                bool was = onTrack;
                // Over the knob or outside the slider the repeat pauses, while trackPressed stays
                // set for a return.
                onTrack = false;
                timer->stop();
                if (was) c->repaint();
            }
        }
        if (!dragging) return;
        // The knob stays on the track however far the pointer goes.
        Dim s = c->size();
        s64 freeLen = vertical ? s64(s.h) - knobSize.h : s64(s.w) - knobSize.w;
        // A knob as long as the track cannot move, and the division below needs a length above 0.
        if (freeLen <= 0) return;
        u64 range = total > page ? total - page : 0;
        s64 to = vertical ? s64(m->pos().y) - grab.y : s64(knobPos.x) + m->motion().x;
        to = std::clamp<s64>(to, 0, freeLen);
        Point moved = vertical ? Point(0, s32(to)) : Point(s32(to), 0);
        if (moved == knobPos) return;
        u32 before = value;
        // The inverse of knobFor: position 90 of 180 free pixels over a range of 900 gives 450.
        value = u32(std::min<u64>(u64(to) * range / u64(freeLen), range));
        // The knob takes the dragged position rather than that of the rounded value, so it moves
        // smoothly even when many pixels share one value.
        knobPos = moved;
        if (value != before) postScroll(owner, 4);
        c->repaint();
    }

    // One page towards the pressed side; the repeat ends once the knob covers the point.
    void pageStep(const Point& p) {
        s64 limit = s64(total) - s64(page);
        if (limit < 0) limit = 0;
        // Signed arithmetic lets a move below 0 be clamped: with page 100 and total 1000, 50 goes
        // to 0 and 850 goes to 900.
        s64 next = std::clamp<s64>(s64(value) + s64(pageDir) * s64(page), 0, limit);
        if (next == s64(value)) return;
        // Tests the knob where it is about to be. On a track of 200 with page 100, total 1000,
        // value 0 and a press at 65, the knob of 20 moves to 20, 40 and then 60, so the third page
        // ends the repeat.
        if (knobFor(u32(next)).contains(p)) {
            timer->stop();
            repeating = false;
        }
        setValue(u32(next));
        postScroll(owner, pageDir < 0 ? 2 : 3);
    }

    Ref<Comp> c;
    bool vertical;
    u32 value, page, total, step;
    // Weak, since the bar holds the slider and a strong reference back would keep both alive.
    WeakRef<ScrollBar> owner;
    Point knobPos;
    Dim knobSize;
    bool dragging = false;
    Ref<WinTimer> timer;
    // Tells whether the pointer is now over the pressed side of the track, whereas trackPressed
    // tells that the press began on the track and lasts until the release, so that dragged can
    // resume paging.
    bool onTrack = false;
    Point pressPoint;
    Point grab;
    bool repeating = false;
    s32 pageDir = 1;
    Ref<ThemeState> state;
    bool trackPressed = false;
};

class ScrollBarImpl : public ScrollBar, public EventHdlr {
public:
    ScrollBarImpl(u32 orient, u32 stepOf, u32 pageOf, u32 totalOf)
        : node(EventNode::create()), c(Comp::create()), timer(WinTimer::create(FIRST_DELAY_MS)) {
        lockRef();
        {
            Ref<EventHdlr> me(this);
            c->setClassName(widgetClassName("ScrollBar"));
            timer->eventNode()->add(me);
            bool vertical = orient == 1;
            if (vertical) {
                less = createThemableButton(ThemePart::VSCROLL_UP);
                more = createThemableButton(ThemePart::VSCROLL_DOWN);
            } else {
                less = createThemableButton(ThemePart::HSCROLL_LEFT);
                more = createThemableButton(ThemePart::HSCROLL_RIGHT);
            }
            for (const Ref<ButtonInt>& b : {less, more}) {
                b->comp()->setFocusable(false);
                b->pressNode()->add(me);
                b->releaseNode()->add(me);
            }
            slider =
                Ref<ScrollSlider>(new ScrollSlider(Ref<ScrollBar>(this), vertical ? 1 : 0, 0, stepOf, pageOf, totalOf));
            if (vertical) {
                c->setLayout(VLayout::create());
                slider->comp()->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_EXPAND);
            } else {
                c->setLayout(HLayout::create());
                c->setFill(true, true);
                slider->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_GROW);
            }
            c->add(less);
            c->add(slider);
            c->add(more);
        }  // the handler reference goes before the lock
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }

    void setValue(u32 v) override { slider->setValue(v); }
    u32 value() override { return slider->getValue(); }
    void setStep(u32 s) override { slider->setStep(s); }
    u32 step() override { return slider->getStep(); }
    void setPageSize(u32 p) override { slider->setPage(p); }
    u32 pageSize() override { return slider->getPage(); }
    void setTotal(u32 t) override { slider->setTotal(t); }
    u32 total() override { return slider->getTotal(); }
    u32 orientation() override { return slider->isVertical() ? 1 : 0; }
    Ref<EventNode> eventNode() override { return node; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
            // A disabled bar's arrows do not move it.
            if (b->id() != 0 || !c->isEnabled()) {
                timer->stop();
                return;
            }
            // Sets the long delay again, as an earlier repeat leaves the timer at the short
            // period.
            timer->setPeriod(FIRST_DELAY_MS);
            timer->start();
            arrowStep();
        } else if (WinTimerEv::cast(ev)) {
            timer->setPeriod(REPEAT_MS);
            arrowStep();
        }
    }

private:
    // Posted at either end of the range too: the arrow was used.
    void arrowStep() {
        u32 v = value();
        // The timer event does not say which arrow is held, so the buttons are asked; with neither
        // pressed the repeat ends.
        if (less->isPressed()) {
            setValue(v >= step() ? v - step() : 0);
            postScroll(WeakRef<ScrollBar>(Ref<ScrollBar>(this)), 0);
        } else if (more->isPressed()) {
            // The sum is capped at 32 bits here and at total - page by the slider: 895 plus 10
            // becomes 900 for total 1000 and page 100.
            setValue(u32(std::min<u64>(u64(v) + step(), ALL_ONES32)));
            postScroll(WeakRef<ScrollBar>(Ref<ScrollBar>(this)), 1);
        } else {
            timer->stop();
        }
    }

    Ref<EventNode> node;
    Ref<Comp> c;
    Ref<ButtonInt> less, more;
    Ref<ScrollSlider> slider;
    Ref<WinTimer> timer;
};
}  // namespace

Ref<ScrollBar> ScrollBar::create(u32 orientation, u32, u32 step, u32 page, u32 total) {
    return Ref<ScrollBar>(new ScrollBarImpl(orientation, step, page, total));
}
