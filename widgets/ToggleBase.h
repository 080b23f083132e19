/*
 * Turns a component's events into flags of a theme record, and a press or Space into a call of the
 * derived class's used(). Enabling, activation, focus and hover changes go through showState to
 * the box at once. After used() nothing is shown from here, so the derived class has to call
 * showState itself when it changes the checked flag. Its constructor also has to call listen(), or
 * no event arrives.
 */
#pragma once
#include "CompTheme.h"
#include "ThemableComp.h"
#include "WidgetEvents.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/Comp.h"

// The check and the radio button: a row of the themed box and the content,
// whose state reaches the box's painting.
template <class Iface>
class ToggleBase : public Iface, public EventHdlr {
public:
    Ref<Comp> comp() override { return c; }
    Ref<EventNode> eventNode() override { return node; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (EnableEv::cast(ev)) {
            state->enabled = c->isEnabled();
        } else if (ActiveEv::cast(ev)) {
            state->active = c->isActive();
        } else if (FocusEv::cast(ev)) {
            state->focused = c->hasFocus();
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // Other keys, and Space while disabled, are passed on; Space on an enabled button ends
            // here, even when it does nothing.
            if (k->code() != Key::SPACE || !c->isEnabled()) {
                k->pass();
                return;
            }
            // With acceptsKeyUp set, the press and the release of one stroke each call used().
            if (k->id() == KeyEv::PRESSED || acceptsKeyUp) used();
            return;
        } else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            if (m->id() == MouseEv::PRESSED) {
                if (!c->isEnabled()) return;
                c->requestFocus();
                used();
                return;
            }
            if (m->id() == MouseEv::ENTERED || m->id() == MouseEv::LEFT) state->hover = m->id() == MouseEv::ENTERED;
            else return;
        } else {
            return;
        }
        showState();
    }

protected:
    ToggleBase(u32 partId, const Ref<ContainerInt>& contentOf, bool checked, bool keyUpToo)
        : c(Comp::create()),
          node(EventNode::create()),
          content(contentOf),
          state(ThemeState::create()),
          acceptsKeyUp(keyUpToo) {
        c->setTransparent(true);
        c->setLayout(HLayout::create());
        c->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        c->setGaps(4, 4);
        c->setFocusable(true);
        // Set before the box is created, because the box copies the flags at that moment.
        state->enabled = 1;
        state->checked = checked;
        box = ThemableComp::create(partId, state);
        c->add(box->comp());
        if (content) c->add(content);
    }
    // With the reference lock held by the constructor.
    void listen() { listenToComp(c, Ref<EventHdlr>(this)); }
    // A click or Space.
    virtual void used() = 0;
    void showState() {
        // The box paints from its own copy, so a changed flag stays invisible until it is copied
        // here.
        box->setState(state);
        box->comp()->repaint();
    }

    Ref<Comp> c;
    Ref<EventNode> node;
    Ref<ContainerInt> content;
    Ref<ThemableComp> box;
    Ref<ThemeState> state;
    bool acceptsKeyUp;
};
