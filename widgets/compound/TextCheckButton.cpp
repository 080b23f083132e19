/*
 * Joins a CheckButton and the Label beside it into one widget with its own event node. Changes
 * posted by the inner box are posted again on that node under this object's name, while enable
 * events from the component switch the label between its two colours. Checked state and text are
 * not stored here but read from the box and the label.
 */
#include "TextCheckButton.h"
#include "TextColours.h"
#include "widgets/WidgetEvents.h"

namespace {
class TextCheckButtonImpl : public TextCheckButton, public EventHdlr {
public:
    TextCheckButtonImpl(const Ref<String>& t, bool checked, u32 colourOf, u32 greyOf)
        : label(Label::create(t)),
          box(CheckButton::create(label, checked)),
          node(EventNode::create()),
          colour(colourOf),
          grey(greyOf) {
        lockRef();
        label->setColor(colour);
        // Two nodes are needed: the box's own one brings the check events, the component's one
        // brings the enable events.
        box->eventNode()->add(Ref<EventHdlr>(this));
        box->comp()->eventNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return box->comp(); }
    Ref<EventNode> eventNode() override { return node; }
    void setChecked(bool on) override { box->setChecked(on); }
    bool isChecked() override { return box->isChecked(); }
    Ref<String> text() override { return label->text(); }
    void setText(const Ref<String>& t) override { label->setText(t); }
    Ref<WinFont> font() override { return label->font(); }
    void setFont(const Ref<WinFont>& f) override { label->setFont(f); }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        // A new event is made because the received one names the inner box. The id is carried
        // over, so 0 still means checked and 1 unchecked.
        if (Ref<CheckButtonEv> e = CheckButtonEv::cast(ev))
            node->post(Ref<Event>(new CheckButtonEv(e->id(), Ref<CheckButtonInt>(this))));
        else if (EnableEv::cast(ev)) label->setColor(box->comp()->isEnabled() ? colour : grey);
    }

private:
    // Must stay declared before box: members are initialised in declaration order, and box is
    // constructed with this label.
    Ref<Label> label;
    Ref<CheckButton> box;
    Ref<EventNode> node;
    u32 colour, grey;
};
}  // namespace

Ref<TextCheckButton> TextCheckButton::create(const Ref<String>& text, bool checked) {
    return create(text, checked, TEXT_COLOUR, GREY_COLOUR);
}

Ref<TextCheckButton> TextCheckButton::create(const Ref<String>& text, bool checked, u32 colour) {
    return create(text, checked, colour, GREY_COLOUR);
}

Ref<TextCheckButton> TextCheckButton::create(const Ref<String>& text, bool checked, u32 colour, u32 greyColour) {
    return Ref<TextCheckButton>(new TextCheckButtonImpl(text, checked, colour, greyColour));
}
