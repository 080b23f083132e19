/*
 * Makes a push button out of a plain Button with a Label inside it, forwarding button calls to the
 * one and text calls to the other. It registers itself as the button's source, so events name this
 * object. It also stands in as size handler, to enforce a minimum width, and listens on the
 * component's node to recolour the label when the enabled state changes.
 */
#include "TextButton.h"
#include <algorithm>
#include "TextColours.h"

namespace {
class TextButtonImpl : public TextButton, public SizeHdlr, public EventHdlr {
public:
    explicit TextButtonImpl(const Ref<String>& t) : btn(Button::create()), label(Label::create(t)) {
        // Held while the constructor hands out Refs to this, before an owner has one.
        lockRef();
        btn->comp()->add(label);
        // Owners compare an event's button with the TextButton they hold, as StdDialog does;
        // without this line the inner button would be named and no comparison would match.
        btn->setSource(Ref<ButtonInt>(this));
        btn->comp()->setSizeHdlr(Ref<SizeHdlr>(this));
        btn->comp()->eventNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return btn->comp(); }
    Ref<Event> action() override { return btn->action(); }
    void setAction(const Ref<Event>& ev) override { btn->setAction(ev); }
    bool isPressed() override { return btn->isPressed(); }
    void setSource(const Ref<ButtonInt>& s) override { btn->setSource(s); }
    Ref<EventNode> pressNode() override { return btn->pressNode(); }
    Ref<EventNode> releaseNode() override { return btn->releaseNode(); }
    Ref<EventNode> clickNode() override { return btn->clickNode(); }
    Ref<EventNode> actionNode() override { return btn->actionNode(); }
    Ref<EventNode> eventNode() override { return btn->clickNode(); }
    Ref<String> text() override { return label->text(); }
    void setText(const Ref<String>& t) override { label->setText(t); }
    Ref<WinFont> font() override { return label->font(); }
    void setFont(const Ref<WinFont>& f) override { label->setFont(f); }
    void setMinimumWidth(u32 width) override {
        minWidth = width;
        // The minimum counts when sizes are next asked for, so a new layout has to be requested.
        btn->comp()->relayout();
    }

    // The button's own layout, widened to the minimum.
    Dim size(u32 kind, const Dim& hint) override {
        Ref<Comp> c = btn->comp();
        Dim d = c->layout() ? c->layout()->size(c, kind, hint) : Dim();
        // A layout 40 wide with a minimum of 72 answers 72, and one 90 wide stays 90. For kind 2
        // the layout's width is passed through unchanged.
        if (kind != 2) d.w = std::max(d.w, minWidth);
        return d;
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        // The colour is read from the component's present state, not from the event, so repeated
        // events do no harm.
        if (EnableEv::cast(ev)) label->setColor(btn->comp()->isEnabled() ? TEXT_COLOUR : GREY_COLOUR);
    }

private:
    Ref<Button> btn;
    Ref<Label> label;
    u32 minWidth = 0;
};
}  // namespace

Ref<TextButton> TextButton::create(const Ref<String>& text) { return Ref<TextButton>(new TextButtonImpl(text)); }
