/*
 * Swaps a picture and a column of labels as the checked, enabled and focused states change. Key
 * presses, mouse presses and outside callers all go through setChecked, which stores the state,
 * redraws through refresh and then posts a CheckButtonEv on the toggle's own node. Enable and
 * focus changes only update a cached flag and redraw, without posting anything. The drawing works
 * from those cached flags, so each change has to store its flag before calling refresh.
 */
#include "ImageToggle.h"
#include "duplora/core/TextLine.h"
#include "duplora/core/UiResources.h"
#include "platform/inputsvc/KeyCodes.h"
#include "platform/layouts/BoxLayout.h"
#include "widgets/Container.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 DISABLED_COLOUR = 0x5080B0;

class ImageToggleImpl : public ImageToggle, public EventHdlr {
public:
    ImageToggleImpl(bool initial, const Ref<Image>& offImg, const Lines& offL, const Ref<Image>& onImg,
                    const Lines& onL, const Ref<Image>& disabledImg, const Lines& disabledL, bool interactive)
        : offImage(offImg),
          onImage(onImg),
          disabledImage(disabledImg),
          offLines(offL),
          onLines(onL),
          disabledLines(disabledL) {
        // Refs to this are made and dropped further down, before create holds one of its own; the
        // lock spans that time.
        lockRef();
        container = Container::create(0);
        node = EventNode::create();
        Ref<Comp> c = container->comp();
        c->setLayout(HLayout::create());
        c->setGaps(4, 4);
        labelColumn = Container::create();
        labelColumn->comp()->setLayout(VLayout::create());
        picture = TextLine::create(String::create(""), nullptr, 0);
        picture->setPicture(initial ? onImage : offImage);
        showLines(true, initial, false);
        c->add(picture);
        c->add(labelColumn);
        checked = stateChecked = initial;
        // enable and activation changes reach the toggle in every case, input only when interactive
        c->eventNode()->add(Ref<EventHdlr>(this));
        // A toggle that is not interactive gets no mouse handler and no focus here, but setChecked
        // still changes it from code.
        if (interactive) {
            c->mouseNode()->add(Ref<EventHdlr>(this));
            c->setFocusable(true);
        }
        this->interactive = interactive;
        unlockRef();
    }
    Ref<Comp> comp() override { return container->comp(); }
    Ref<EventNode> eventNode() override { return node; }
    bool isChecked() override { return checked; }
    // Setting the value it already has returns early, so no event is posted. It also works while
    // disabled: the disabled look stays, and the new state appears once the toggle is enabled
    // again.
    void setChecked(bool on) override {
        if (on == checked) return;
        checked = stateChecked = on;
        refresh();
        // Posted last, so a handler that asks isChecked or shownLines already gets the new state.
        // Id 0 reports switching on, 1 switching off.
        node->post(Ref<Event>(new CheckButtonEv(on ? 0 : 1, Ref<CheckButtonInt>(this))));
    }
    Lines shownLines() override { return shown; }
    u32 lineColour() override { return colour; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<Comp> c = container->comp();
        if (EnableEv::cast(ev)) {
            enabled = c->isEnabled();
            refresh();
        }
        if (FocusEv::cast(ev) && interactive) {
            focused = c->hasFocus();
            refresh();
        }
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (!interactive || k->id() != KeyEv::PRESSED) return;
            // Space while disabled, like other keys at any time, is passed on instead of being
            // used up here.
            if (c->isEnabled() && k->code() == Key::SPACE) setChecked(!checked);
            else k->pass();
        }
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            if (m->id() == MouseEv::PRESSED && c->isEnabled()) {
                c->requestFocus();
                setChecked(!checked);
            }
        }
    }

private:
    void refresh() {
        if (enabled) {
            picture->setPicture(stateChecked ? onImage : offImage);
            showLines(true, stateChecked, focused);
        } else {
            picture->setPicture(disabledImage);
            showLines(false, stateChecked, false);
        }
    }
    // Rebuilds the labels, since the line sets may differ in length. Enabled, on and focused with
    // two onLines gives a bold and a normal line, both 0xFFFFFF; without focus they are 0x000000.
    // With on false, the other two flags have no effect.
    void showLines(bool on, bool isOn, bool hasFocus) {
        labelColumn->comp()->removeAll();
        labels.clear();
        shown = on ? (isOn ? onLines : offLines) : disabledLines;
        colour = on ? (hasFocus ? 0xFFFFFF : 0x000000) : DISABLED_COLOUR;
        const UiResources& r = uiResources();
        for (size_t i = 0; i < shown.size(); ++i) {
            labels.push_back(TextLine::create(shown[i], i == 0 ? r.boldFont : r.normalFont, colour));
            labelColumn->comp()->add(labels.back());
        }
    }
    Ref<Container> container, labelColumn;
    Ref<EventNode> node;
    Ref<TextLine> picture;
    std::vector<Ref<TextLine>> labels;
    Ref<Image> offImage, onImage, disabledImage;
    Lines offLines, onLines, disabledLines, shown;
    u32 colour = 0;
    // enabled and focused mirror the component and change only in event; checked and stateChecked
    // are written together.
    bool checked = false, stateChecked = false, enabled = true, focused = false, interactive = true;
};
}

Ref<ImageToggle> ImageToggle::create(bool initialChecked, const Ref<Image>& offImage, const Lines& offLines,
                                     const Ref<Image>& onImage, const Lines& onLines, const Ref<Image>& disabledImage,
                                     const Lines& disabledLines, bool interactive) {
    return Ref<ImageToggle>(new ImageToggleImpl(initialChecked, offImage, offLines, onImage, onLines, disabledImage,
                                                disabledLines, interactive));
}
