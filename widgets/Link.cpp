/*
 * Builds a text link from one object that is its component's painter, size source and event
 * listener at once. Mouse, focus and key events arrive in one method, which updates the hover
 * flag, asks for focus or posts the stored action on the link's own node. Painting reads the hover
 * flag and the component's focus state directly, so each change of either ends in a repaint. Text
 * and font changes go through shared helpers that get the component along with the field.
 */
#include "Link.h"
#include "TextRules.h"
#include "ThemableComp.h"
#include "WidgetLib.h"
#include "platform/inputcodes/KeyCodes.h"

namespace {
class LinkImpl : public Link, public PaintHdlr, public SizeHdlr, public EventHdlr {
public:
    explicit LinkImpl(const Ref<String>& t)
        : c(Comp::create()), txt(t), fnt(WidgetLib::defaultFont()), node(EventNode::create()) {
        // Refs to this object are made below before any caller holds one; the lock keeps the count
        // from falling to zero as those temporaries go.
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setClassName(widgetClassName("Link"));
        c->setTransparent(true);
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        listenToComp(c, Ref<EventHdlr>(this));
        c->setFocusable(true);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Ref<Event> action() override { return act; }
    void setAction(const Ref<Event>& ev) override { act = ev; }
    Ref<String> text() override { return txt; }
    void setText(const Ref<String>& t) override { changeText(c, txt, t, fnt); }
    Ref<WinFont> font() override { return fnt; }
    void setFont(const Ref<WinFont>& f) override { changeFont(c, fnt, f); }
    u32 color() override { return colour; }
    void setColor(u32 v) override { change(colour, v); }
    u32 hoverColor() override { return hoverColour; }
    void setHoverColor(u32 v) override { change(hoverColour, v); }
    u32 value() override { return val; }
    void setValue(u32 v) override { val = v; }
    Ref<EventNode> eventNode() override { return node; }

    Dim size(u32, const Dim&) override {
        if (!fnt) return Dim();
        // Two pixel rows below the text hold the underlines: with a font height of 12 the link is
        // 14 high, the first line at y 12 and the focus line at y 13.
        return Dim(txt ? fnt->width(txt) : 0, fnt->height() + 2);
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        if (!fnt) return;
        u32 ink = hover ? hoverColour : colour;
        s32 h = s32(fnt->height()), right = s32(c->size().w) - 1;
        if (txt) g->drawText(fnt, txt, 0, 0, ink);
        g->drawLine(0, h, right, h, ink);
        if (c->hasFocus()) g->drawLine(0, h + 1, right, h + 1, ink);
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            switch (m->id()) {
            case MouseEv::ENTERED:
            case MouseEv::LEFT:
                hover = m->id() == MouseEv::ENTERED;
                c->repaint();
                break;
            case MouseEv::PRESSED: c->requestFocus(); break;
            case MouseEv::RELEASED:
                // The button may come up elsewhere than it went down; a release outside the
                // component's own rectangle activates nothing.
                if (Rect(Point(), c->size()).contains(m->pos())) activate();
                break;
            default: break;
            }
        } else if (FocusEv::cast(ev)) {
            // Gaining and losing focus both change only the second underline, so the size stays
            // and a repaint is enough.
            c->repaint();
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // Key releases and all other keys are passed on, so that the link does not swallow
            // them.
            if (k->id() == KeyEv::PRESSED && (k->code() == Key::SPACE || k->code() == Key::ENTER)) activate();
            else k->pass();
        }
    }

private:
    void change(u32& field, u32 v) {
        // Setting the same colour again costs no repaint.
        if (field == v) return;
        field = v;
        c->repaint();
    }
    void activate() {
        if (act) node->post(act);
    }

    Ref<Comp> c;
    Ref<String> txt;
    Ref<WinFont> fnt;
    Ref<EventNode> node;
    Ref<Event> act;
    u32 colour = 0x80, hoverColour = 0xFF, val = 0;
    bool hover = false;
};
}  // namespace

Ref<Link> Link::create(const Ref<String>& text) { return Ref<Link>(new LinkImpl(text)); }
