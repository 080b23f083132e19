/*
 * Joins a label and a radio button into one component: calls pass on to one or the other, and an
 * enabling event on that component recolours the label.
 */
#include "TextRadioButton.h"
#include "TextColours.h"

namespace {
class TextRadioButtonImpl : public TextRadioButton, public EventHdlr {
public:
    TextRadioButtonImpl(const Ref<String>& t, u32 v)
        : label(Label::create(t)), radio(RadioButton::create(label)), val(v) {
        // Refs to this object come and go in the next two calls, before its creator holds one; the
        // extra count keeps it from being deleted meanwhile.
        lockRef();
        radio->setSource(Ref<RadioButtonInt>(this));
        radio->comp()->eventNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return radio->comp(); }
    bool isSelected() override { return radio->isSelected(); }
    void setSelected(bool on) override { radio->setSelected(on); }
    Ref<EventNode> eventNode() override { return radio->eventNode(); }
    void setSource(const Ref<RadioButtonInt>& s) override { radio->setSource(s); }
    u32 value() override { return val; }
    Ref<String> text() override { return label->text(); }
    void setText(const Ref<String>& t) override { label->setText(t); }
    Ref<WinFont> font() override { return label->font(); }
    void setFont(const Ref<WinFont>& f) override { label->setFont(f); }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (EnableEv::cast(ev)) label->setColor(radio->comp()->isEnabled() ? TEXT_COLOUR : GREY_COLOUR);
    }

private:
    // Stays declared before radio: members are initialised in this order, and radio is built from
    // the label.
    Ref<Label> label;
    Ref<RadioButton> radio;
    u32 val;
};
}  // namespace

Ref<TextRadioButton> TextRadioButton::create(const Ref<String>& text, u32 value) {
    return Ref<TextRadioButton>(new TextRadioButtonImpl(text, value));
}
