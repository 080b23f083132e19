#include "CheckButton.h"
#include "ThemableComp.h"
#include "WidgetEvents.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"

namespace {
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
            if (k->code() != Key::SPACE || !c->isEnabled()) {
                k->pass();
                return;
            }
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

class CheckButtonImpl : public ToggleBase<CheckButton> {
public:
    CheckButtonImpl(const Ref<ContainerInt>& content, bool on) : ToggleBase(ThemePart::CHECK_BOX, content, on, false) {
        lockRef();
        listen();
        unlockRef();
    }
    bool isChecked() override { return state->checked != 0; }
    void setChecked(bool on) override {
        if (on == isChecked()) return;
        state->checked = on;
        showState();
        node->post(Ref<Event>(new CheckButtonEv(on ? 0 : 1, Ref<CheckButtonInt>(this))));
    }

private:
    void used() override { setChecked(!isChecked()); }
};

class RadioButtonImpl : public ToggleBase<RadioButton> {
public:
    explicit RadioButtonImpl(const Ref<ContainerInt>& content) : ToggleBase(ThemePart::RADIO, content, false, true) {
        lockRef();
        listen();
        unlockRef();
    }
    bool isSelected() override { return state->checked != 0; }
    void setSelected(bool on) override {
        if (on == isSelected()) return;
        state->checked = on;
        showState();
        node->post(Ref<Event>(new RadioButtonEv(source.get(), on ? 0 : 1)));
    }
    void setSource(const Ref<RadioButtonInt>& s) override { source = WeakRef<RadioButtonInt>(s); }

private:
    void used() override { setSelected(true); }
    // Weak, as the application usually names the button itself.
    WeakRef<RadioButtonInt> source;
};
}  // namespace

Ref<CheckButton> CheckButton::create(const Ref<ContainerInt>& content, bool checked) {
    return Ref<CheckButton>(new CheckButtonImpl(content, checked));
}

Ref<RadioButton> RadioButton::create(const Ref<ContainerInt>& content) {
    return Ref<RadioButton>(new RadioButtonImpl(content));
}

// What the copies of a group share; it is what listens on the members' nodes.
class RadioGroup::Members : public EventHdlr {
public:
    std::vector<Ref<RadioButtonInt>> list;
    Ref<RadioButtonInt> selected;
    Ref<EventNode> node = EventNode::create();

    void event(const Ref<EventNode>& from, const Ref<Event>&) override {
        for (const Ref<RadioButtonInt>& b : list) {
            if (b->eventNode() != from) continue;
            if (b->isSelected() && b != selected) {
                Ref<RadioButtonInt> previous = selected;
                selected = b;
                if (previous) previous->setSelected(false);
            }
            return;
        }
    }
};

// The group is a value: its own count is held for its life, so that the
// Refs to it that its events carry never free it.
RadioGroup::RadioGroup() : members(Ref<Members>(new Members())) { lockRef(); }

RadioGroup::RadioGroup(const RadioGroup& o) : Object(), EventHdlr(), members(o.members) { lockRef(); }

RadioGroup& RadioGroup::operator=(const RadioGroup& o) {
    members = o.members;
    return *this;
}

RadioGroup::~RadioGroup() = default;

void RadioGroup::ins(const Ref<RadioButtonInt>& button) {
    if (!button) return;
    if (!members->selected) {
        button->setSelected(true);
        members->selected = button;
    } else {
        button->setSelected(false);
    }
    members->list.push_back(button);
    button->eventNode()->add(Ref<EventHdlr>(members));
}

void RadioGroup::del(const Ref<RadioButtonInt>& button) {
    if (!button) return;
    std::vector<Ref<RadioButtonInt>>& list = members->list;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == button) {
            list.erase(list.begin() + long(i));
            break;
        }
    button->eventNode()->remove(Ref<EventHdlr>(members));
    if (members->selected != button) return;
    members->selected = list.empty() ? nullptr : list[0];
    if (members->selected) members->selected->setSelected(true);
}

void RadioGroup::selectedAt(u32 index) {
    if (index >= members->list.size()) return;
    Ref<RadioButtonInt> b = members->list[index];
    if (b == members->selected) return;
    b->setSelected(true);
    members->selected = b;
    members->node->post(Ref<Event>(new RadioGroupEv(Ref<RadioGroup>(this), b)));
}

u32 RadioGroup::selectedAt() {
    for (size_t i = 0; i < members->list.size(); ++i)
        if (members->list[i] == members->selected) return u32(i);
    return ALL_ONES32;
}

Ref<EventNode> RadioGroup::eventNode() { return members->node; }

void RadioGroup::event(const Ref<EventNode>& from, const Ref<Event>& ev) { members->event(from, ev); }
