/*
 * Implements an on/off switch drawn as a picture with a column of labels beside it. Input and
 * component changes arrive in event(), which updates the ToggleState or calls setChecked. Both
 * ways end in refresh(), which picks the picture for the state and has showLines rebuild the
 * labels. setChecked also posts a CheckButtonEv on the toggle's own event node, which is separate
 * from the node of its component.
 */
#include "ImageToggle.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/Container.h"
#include "widgets/ImageField.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 FOCUSED_COLOUR = 0xFFFFFF;
constexpr u32 LINE_COLOUR = 0x000000;
constexpr u32 DISABLED_COLOUR = 0x5080B0;

// The appearance the toggle draws from.
struct ToggleState {
    bool pointer = false;
    bool focused = false;
    bool active = false;
    bool enabled = true;
    // Mirrors the widget's own checked field. refresh() reads this copy while isChecked() reads
    // the other, so both must change together.
    bool checked = false;
};

class ImageToggleImpl : public ImageToggle, public EventHdlr {
public:
    ImageToggleImpl(bool initial, const Ref<Image>& offImg, const Lines& offL, const Ref<Image>& onImg,
                    const Lines& onL, const Ref<Image>& disImg, const Lines& disL, bool interactive)
        : checked(initial),
          container(Container::create(0)),
          node(EventNode::create()),
          onImage(onImg),
          offImage(offImg),
          disabledImage(disImg),
          onLines(onL),
          offLines(offL),
          disabledLines(disL) {
        // The constructor hands out Refs to this before an owner holds the object; the lock keeps
        // the release of such a Ref from destroying it half built.
        lockRef();
        Ref<Comp> c = container->comp();
        c->setLayout(HLayout::create());
        c->setGaps(4, 4);
        labelColumn = Container::create();
        labelColumn->comp()->setLayout(VLayout::create());
        imageField = ImageField::create(initial ? onImage : offImage);
        // The first look is that of an enabled toggle without focus; later enable and focus events
        // correct it.
        showLines(true, initial, false);
        c->add(imageField);
        c->add(labelColumn);
        state.checked = initial;
        // enable and activation changes reach it in every case, input only when interactive
        c->eventNode()->add(Ref<EventHdlr>(this));
        if (interactive) {
            c->mouseNode()->add(Ref<EventHdlr>(this));
            c->setFocusable(true);
        }
        // The parameter hides the member of the same name, and event() reads the member.
        this->interactive = interactive;
        unlockRef();
    }
    Ref<Comp> comp() override { return container->comp(); }
    Ref<EventNode> eventNode() override { return node; }
    bool isChecked() override { return checked; }
    void setChecked(bool on) override {
        // Setting the present state posts nothing, so a handler that sets the same value again
        // starts no loop.
        if (on == checked) return;
        checked = on;
        state.checked = on;
        refresh();
        // Posted after the redraw, so a handler already finds the new picture and lines. The id is
        // 0 for on and 1 for off.
        node->post(Ref<Event>(new CheckButtonEv(on ? 0 : 1, Ref<CheckButtonInt>(this))));
    }
    Ref<Image> shownImage() override { return imageField->image(); }
    std::vector<Ref<String>> shownLines() override {
        std::vector<Ref<String>> out;
        for (const Ref<Label>& l : labels) out.push_back(l->text());
        return out;
    }
    u32 shownColour() override { return colour; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<Comp> c = container->comp();
        if (EnableEv::cast(ev)) {
            // The new state is read from the component, not from the event.
            state.enabled = c->isEnabled();
            refresh();
        }
        if (ActiveEv::cast(ev)) {
            state.active = c->isActive();
            refresh();
        }
        if (!interactive) return;
        if (FocusEv::cast(ev)) {
            state.focused = c->hasFocus();
            refresh();
        }
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->id() != KeyEv::PRESSED) return;
            // Space flips an enabled toggle. Other keys, and Space while it is disabled, are
            // passed on.
            if (c->isEnabled() && k->code() == Key::SPACE) setChecked(!checked);
            else k->pass();
        }
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            // A press on a disabled toggle fails this test and matches neither id below, so it has
            // no effect.
            if (m->id() == MouseEv::PRESSED && c->isEnabled()) {
                c->requestFocus();
                setChecked(!checked);
            } else if (m->id() == MouseEv::ENTERED || m->id() == MouseEv::LEFT) {
                state.pointer = m->id() == MouseEv::ENTERED;
                refresh();
            }
        }
    }

private:
    void refresh() {
        if (state.enabled) {
            imageField->setImage(state.checked ? onImage : offImage);
            showLines(true, state.checked, state.focused);
        } else {
            imageField->setImage(disabledImage);
            // Disabled lines are the same for on and off, and the focus colour is not used for
            // them.
            showLines(false, state.checked, false);
        }
    }
    void showLines(bool enabled, bool on, bool focused) {
        // The labels are made anew on each change because the appearances may differ in their
        // number of lines.
        labelColumn->comp()->removeAll();
        labels.clear();
        const Lines& lines = enabled ? (on ? onLines : offLines) : disabledLines;
        colour = enabled ? (focused ? FOCUSED_COLOUR : LINE_COLOUR) : DISABLED_COLOUR;
        // Null lines leave the column empty; the colour is set before this so that shownColour()
        // still matches the state.
        if (!lines) return;
        for (u32 i = 0; i < lines->size(); ++i) {
            Ref<Label> l = Label::create(lines->get(i));
            l->setColor(colour);
            Ref<WinFont> f = i == 0 ? uiResources().boldFont : uiResources().normalFont;
            if (f) l->setFont(f);
            labelColumn->comp()->add(l);
            labels.push_back(l);
        }
    }

    bool checked;
    bool interactive = true;
    Ref<Container> container;
    ToggleState state;
    Ref<EventNode> node;
    Ref<Image> onImage, offImage, disabledImage;
    Lines onLines, offLines, disabledLines;
    Ref<ImageField> imageField;
    Ref<Container> labelColumn;
    // Keeps the labels alive, as the column's component does not hold the widgets that draw its
    // children. shownLines() reads its texts from here.
    std::vector<Ref<Label>> labels;
    u32 colour = LINE_COLOUR;
};
}  // namespace

Ref<ImageToggle> ImageToggle::create(bool checked, const Ref<Image>& offImage, const Lines& offLines,
                                     const Ref<Image>& onImage, const Lines& onLines, const Ref<Image>& disabledImage,
                                     const Lines& disabledLines, bool interactive) {
    return Ref<ImageToggle>(
        new ImageToggleImpl(checked, offImage, offLines, onImage, onLines, disabledImage, disabledLines, interactive));
}

ImageToggle::Lines toggleLines(u32 a, u32 b, u32 c) {
    ImageToggle::Lines l = TVector<Ref<String>>::create(3);
    l->set(0, uiText(a));
    l->set(1, uiText(b));
    l->set(2, uiText(c));
    return l;
}
