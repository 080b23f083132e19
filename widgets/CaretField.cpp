/*
 * Shows a blinking caret over content that someone else draws. An outer component holds the
 * content and, on top, a transparent layer that paints nothing but the caret. Each timer event
 * flips the phase and requests a repaint of the caret's rectangle, which paint() fills only while
 * the caret is shown and the phase is 1. Pointer events caught by the layer are posted on to the
 * content.
 */
#include "CaretField.h"
#include "ThemableComp.h"
#include "windowsys/windowing/WinTimer.h"

namespace {
// Both children cover the whole outer component; its size is the content's.
class CaretLayout : public Layout {
public:
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override {
        Ref<Comp> content = comp->child(0);
        return content ? content->requestSize(kind, hint) : Dim();
    }
    void layout(const Ref<Comp>& comp) override {
        for (u32 i = 0; i < 2; ++i)
            if (Ref<Comp> k = comp->child(i)) k->setBounds(Point(), comp->size());
    }
};

class CaretFieldImpl : public CaretField, public PaintHdlr, public EventHdlr {
public:
    CaretFieldImpl()
        : outer(Comp::create()),
          inner(Comp::create()),
          layer(Comp::create()),
          timer(WinTimer::create(300)),
          caretSize(1, 16) {
        // Held while references to this object are made and dropped, since nobody else owns it
        // yet.
        lockRef();
        timer->eventNode()->add(Ref<EventHdlr>(this));
        layer->setPaintHdlr(Ref<PaintHdlr>(this));
        layer->setTransparent(true);
        layer->setClassName(widgetClassName("Caret"));
        // The layer lies above the content: the pointer's events it catches
        // belong to the content.
        layer->mouseNode()->add(Ref<EventHdlr>(this));
        outer->setTransparent(true);
        // The content must be added first: CaretLayout takes the size from child 0.
        outer->add(inner);
        outer->add(layer);
        outer->setLayout(Ref<Layout>(new CaretLayout()));
        unlockRef();
    }
    Ref<Comp> comp() override { return outer; }
    Ref<Comp> content() override { return inner; }
    void show() override {
        if (shown) return;
        shown = true;
        // The phase is kept from the last blink: if it is 0, the caret appears only at the next
        // timer event.
        repaintCaret();
        timer->start();
    }
    void hide() override {
        if (!shown) return;
        shown = false;
        repaintCaret();
        timer->stop();
    }
    bool isShown() override { return shown; }
    u32 blinkPeriod() override { return timer->period(); }
    void setBlinkPeriod(u32 ms) override { timer->setPeriod(ms); }
    Point position() override { return at; }
    // The old place is cleared at once, the new one shows at the next blink.
    void setPosition(const Point& p) override {
        if (p == at) return;
        // The region is computed from the current position, so it must be requested before the
        // move; afterwards it would name the new place.
        repaintCaret();
        at = p;
    }
    Dim size() override { return caretSize; }
    void setSize(const Dim& d) override {
        if (d == caretSize) return;
        // Requested with the old size, so that a shrinking caret is cleared in full.
        repaintCaret();
        caretSize = d;
    }
    void blink() override {
        // The phase flips even while the caret is hidden; only the repaint is left out.
        phase ^= 1;
        if (shown) repaintCaret();
    }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        if (!shown || !phase) return;
        Rect r = caretRect().intersect(Rect(Point(), layer->size()));
        if (!r.isEmpty()) g->fillRect(r, 0);
    }
    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        if (WinTimerEv::cast(ev)) blink();
        else if (node == layer->mouseNode() && MouseEv::cast(ev)) inner->mouseNode()->post(ev);
    }

private:
    Rect caretRect() const { return Rect(at, caretSize); }
    void repaintCaret() { layer->repaintRegion(Region(caretRect())); }

    Ref<Comp> outer, inner, layer;
    Ref<WinTimer> timer;
    Dim caretSize;
    Point at;
    u8 phase = 1;
    bool shown = false;
};
}  // namespace

Ref<CaretField> CaretField::create() { return Ref<CaretField>(new CaretFieldImpl()); }
