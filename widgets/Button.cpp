/*
 * Implements the push buttons over a shared base that owns the component, the press, release and
 * click nodes and a separate action node. Input arrives in event(), which changes the state first,
 * then posts, then has the button redrawn, so a listener that asks isPressed() finds the new
 * value. The variants differ in their look: one lays out content inside a theme part's borders,
 * one is nothing but a theme part, and two choose a picture by state. They also differ in how a
 * release is judged to be a click.
 */
#include "Button.h"
#include "DropDown.h"
#include "ThemeState.h"
#include "CompTheme.h"
#include "WindowCompThemeMan.h"
#include "ImageButton.h"
#include "ImageField.h"
#include "ImageFieldButton.h"
#include "ThemableComp.h"
#include "WidgetEvents.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowsvc/WinMan.h"

namespace {
// What the three push buttons share: their component, their four nodes, the
// action event and the posting of ButtonEv. Iface is the public interface.
template <class Iface>
class ButtonBase : public Iface, public EventHdlr {
public:
    Ref<Comp> comp() override { return c; }
    Ref<Event> action() override { return act; }
    void setAction(const Ref<Event>& ev) override { act = ev; }
    Ref<EventNode> pressNode() override { return nodes[0]; }
    Ref<EventNode> releaseNode() override { return nodes[1]; }
    Ref<EventNode> clickNode() override { return nodes[2]; }
    Ref<EventNode> actionNode() override { return actN; }

protected:
    ButtonBase() : c(Comp::create()), actN(EventNode::create()) {
        for (Ref<EventNode>& n : nodes) n = EventNode::create();
    }
    // Called with the reference lock held: the component's nodes keep only weak references.
    void listen() { listenToComp(c, Ref<EventHdlr>(this)); }
    // The button that the events name.
    virtual Ref<ButtonInt> named() = 0;
    // The id serves twice, as the index of the node and as the id of the event: post(2) sends
    // ButtonEv 2 through nodes[2].
    void post(u32 id) { nodes[id]->post(Ref<Event>(new ButtonEv(id, named()))); }
    // A release, and with click the click and the action after it.
    void postRelease(bool click) {
        post(1);
        if (!click) return;
        post(2);
        // With no action set, a click ends with ButtonEv 2. The same event object goes out on each
        // click until setAction() replaces it.
        if (act) actN->post(act);
    }
    // The pointer counts as inside on the edges too.
    bool insideLoose(const Point& p) const {
        Dim d = c->size();
        // Both sides are widened to s64 so that a signed coordinate and an unsigned size compare
        // by value. In a button of 60 by 18 the point (60, 18) is inside and (61, 18) is not.
        return p.x >= 0 && p.y >= 0 && s64(p.x) <= s64(d.w) && s64(p.y) <= s64(d.h);
    }

    Ref<Comp> c;
    Ref<EventNode> nodes[3];
    Ref<EventNode> actN;
    Ref<Event> act;
};

class ButtonImpl : public ButtonBase<Button>, public PaintHdlr {
public:
    ButtonImpl(const Ref<CompTheme>& themePart) : state(ThemeState::create()), part(themePart) {
        // The constructor makes temporary references to this object. The lock keeps the count from
        // falling back to zero when they go, which would destroy the button before its creator
        // holds it.
        lockRef();
        c->setFocusable(true);
        // Without a part no paint handler and no insets are set, and paint() has nothing to draw.
        if (part) {
            c->setPaintHdlr(Ref<PaintHdlr>(this));
            part->borders(bl, br, bt, bb);
            // The orders differ: borders() fills left, right, top, bottom, while the insets are
            // passed as left, top, right, bottom.
            c->setInsets(bl, bt, br, bb);
        }
        c->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_VCENTRE);
        c->setGaps(2, 2);
        c->setFill(true, true);
        c->setLayout(HLayout::create());
        c->setSizePolicy(Comp::POLICY_SHRINK, Comp::POLICY_SHRINK);
        listen();
        state->enabled = 1;
        source = WeakRef<ButtonInt>(Ref<ButtonInt>(this));
        unlockRef();
    }
    bool isPressed() override { return state->pressed != 0; }
    void setSource(const Ref<ButtonInt>& s) override { source = WeakRef<ButtonInt>(s); }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        // The size is copied at each paint, so the state needs no separate notice of a resize.
        state->size = c->size();
        if (part) part->paint(g, state);
    }

    // Branches that change the state fall through to the single repaint at the end; keys that are
    // passed on and events of other kinds return before it.
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        u8& pressed = state->pressed;
        if (EnableEv::cast(ev)) {
            state->enabled = c->isEnabled();
        } else if (ActiveEv::cast(ev)) {
            state->active = c->isActive();
            // Focus shows only while the component is active, so it is read again from the
            // component when that changes.
            state->focused = state->active && c->hasFocus();
        } else if (FocusEv::cast(ev)) {
            state->focused = c->hasFocus();
            // Losing the focus drops a press without posting. A Space release that comes later
            // finds the flag clear and causes no click.
            if (!state->focused) pressed = state->hover = 0;
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->code() != Key::SPACE || !c->isEnabled()) {
                k->pass();
                return;
            }
            // If a held key repeats its press event, the flag is already set and ButtonEv 0 is not
            // posted again.
            if (k->id() == KeyEv::PRESSED && !pressed) {
                pressed = 1;
                post(0);
            } else if (k->id() != KeyEv::PRESSED && pressed) {
                pressed = 0;
                postRelease(true);
            }
        } else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            mouse(m);
        } else {
            return;
        }
        c->repaint();
    }

private:
    // Read at each post, so setSource() takes effect from the next event on.
    Ref<ButtonInt> named() override { return source.get(); }

    void mouse(const Ref<MouseEv>& m) {
        u8& pressed = state->pressed;
        bool enabled = c->isEnabled();
        bool inside = Rect(Point(), c->size()).contains(m->pos());
        switch (m->id()) {
        case MouseEv::PRESSED:
            if (!enabled) break;
            c->requestFocus();
            // The focus is requested for whichever mouse button was pressed, but only button 0
            // starts a press.
            if (!pressed && m->button() == 0) {
                pressed = 1;
                post(0);
            }
            break;
        case MouseEv::RELEASED:
            if (enabled && pressed && m->button() == 0) {
                pressed = 0;
                // A release outside still posts ButtonEv 1, but neither the click nor the action.
                postRelease(inside);
            }
            break;
        case MouseEv::ENTERED: state->hover = 1; break;
        case MouseEv::LEFT:
            state->hover = 0;
            // While the button holds the pointer, leaving is followed by the
            // drag, which ends the press and says so.
            if (pressed && m->button() == 0 && WinMan::create()->captured() != c) pressed = 0;
            break;
        case MouseEv::DRAGGED:
            if (!enabled) break;
            // Dragging back in resumes the press, but only with the focus, which the first press
            // requested. Press, drag out, drag in and release inside thus post 0, 1, 0, 1, 2 and
            // then the action.
            if (inside && !pressed && state->focused) {
                pressed = state->hover = 1;
                post(0);
            } else if (!inside && pressed) {
                // Leaving by a drag ends the press here, so the release that follows outside finds
                // the flag clear and posts nothing more.
                pressed = state->hover = 0;
                post(1);
            }
            break;
        default: break;
        }
    }

    Ref<ThemeState> state;
    // Weak because it starts out as the button itself: a counted reference would be a cycle and
    // the button would never be freed.
    WeakRef<ButtonInt> source;
    Ref<CompTheme> part;
    u32 bl = 0, br = 0, bt = 0, bb = 0;
};
}  // namespace

namespace {
// Asks the theme for its part by id at each measurement and each paint instead of keeping the
// part, as ButtonImpl does. It has no content of its own, so the part's size is the button's size.
class ThemableButtonImpl : public ButtonBase<ButtonInt>, public PaintHdlr, public SizeHdlr {
public:
    explicit ThemableButtonImpl(u32 partId) : state(ThemeState::create()), id(partId) {
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setClassName(widgetClassName("ThemableButton"));
        state->active = 1;
        state->enabled = 1;
        source = WeakRef<ButtonInt>(Ref<ButtonInt>(this));
        listen();
        unlockRef();
    }
    bool isPressed() override { return state->pressed != 0; }
    // Kept, though the events always name this button.
    void setSource(const Ref<ButtonInt>& s) override { source = WeakRef<ButtonInt>(s); }

    Dim size(u32, const Dim&) override { return WindowCompThemeMan::part(id)->size(); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        state->size = c->size();
        // The part covers the whole component, so both points go back to the corner before the
        // part reads them.
        state->origin = state->offset = Point();
        WindowCompThemeMan::part(id)->paint(g, state);
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        u8& pressed = state->pressed;
        if (EnableEv::cast(ev)) {
            state->enabled = c->isEnabled();
        } else if (ActiveEv::cast(ev)) {
            state->active = c->isActive();
        } else if (FocusEv::cast(ev)) {
            state->focused = c->hasFocus();
            if (!state->focused) pressed = state->hover = 0;
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // The keyboard does not work this button: each key, Space included, is passed on.
            k->pass();
            return;
        } else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            switch (m->id()) {
            case MouseEv::PRESSED:
                // Unlike in ButtonImpl, the other mouse buttons do not even request the focus.
                if (m->button() != 0) return;
                c->requestFocus();
                if (!pressed) {
                    pressed = 1;
                    post(0);
                }
                break;
            case MouseEv::RELEASED:
                if (m->button() != 0 || !pressed) return;
                pressed = 0;
                // Needs no test of the position: a drag to the outside has already cleared the
                // flag, and the line above then returned.
                postRelease(true);
                break;
            case MouseEv::ENTERED: state->hover = 1; break;
            case MouseEv::LEFT: state->hover = 0; break;
            case MouseEv::DRAGGED: {
                bool inside = insideLoose(m->pos());
                if (!inside && pressed) {
                    pressed = 0;
                    post(1);
                } else if (inside && !pressed && state->focused) {
                    pressed = 1;
                    post(0);
                } else {
                    // A drag that changes nothing skips the repaint.
                    return;
                }
                break;
            }
            default: return;
            }
        } else {
            return;
        }
        c->repaint();
    }

private:
    Ref<ButtonInt> named() override { return Ref<ButtonInt>(this); }
    Ref<ThemeState> state;
    u32 id;
    // Weak: its first value is the button itself.
    WeakRef<ButtonInt> source;
};

// The picture buttons: one face per state value that the mask allows; how
// the face is shown is the concrete button's.
template <class Iface>
class ImageButtonBase : public ButtonBase<Iface> {
public:
    // Bits of a state value, which is also an index into faces: focused and enabled is 2 + 16 =
    // 18.
    static constexpr u32 PRESSED = 1, FOCUSED = 2, HOVER = 4, ACTIVE = 8, ENABLED = 16;
    using ButtonBase<Iface>::c;
    using ButtonBase<Iface>::post;
    using ButtonBase<Iface>::postRelease;

    bool isPressed() override { return (bits & PRESSED) != 0; }
    void setSource(const Ref<ButtonInt>& s) override { source = WeakRef<ButtonInt>(s); }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (FocusEv::cast(ev)) {
            // Id 0 sets the bit and other ids clear it, here and for the enable and active events
            // below.
            bits = ev->id() == 0 ? (bits | FOCUSED) & ~(PRESSED | HOVER) : bits & ~FOCUSED;
        } else if (EnableEv::cast(ev)) {
            bits = ev->id() == 0 ? bits | ENABLED : bits & ~ENABLED;
        } else if (ActiveEv::cast(ev)) {
            // Becoming active takes FOCUSED from the component as it is now; becoming inactive
            // clears both bits.
            if (ev->id() == 0) bits = ((bits | ACTIVE) & ~FOCUSED) | (c->hasFocus() ? FOCUSED : 0);
            else bits &= ~(ACTIVE | FOCUSED);
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->code() != Key::SPACE) {
                k->pass();
                return;
            }
            if (k->id() == KeyEv::PRESSED) {
                bits |= PRESSED;
                post(0);
            } else {
                bits &= ~PRESSED;
                postRelease(true);
            }
        } else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            mouse(m);
        }
        // Reached by events that changed no bit too; update() then finds the same face and does
        // nothing.
        update();
    }

protected:
    ImageButtonBase(const std::vector<Ref<Image>>& images, u32 stateMask) : mask(stateMask) {
        c->setFocusable(true);
        size_t next = 0;
        // Pictures are dealt out in ascending order to the values made only of mask bits. With
        // mask 5 (PRESSED and HOVER) the first four go to 0, 1, 4 and 5. Values left when the
        // pictures run out, and values outside the mask, stay null.
        for (u32 v = 0; v < 32; ++v)
            if ((v & ~mask) == 0 && next < images.size()) faces[v] = images[next++];
        // bits starts at 0, so this is the face of the initial state.
        shown = faces[0];
    }
    // With the reference lock held by the constructor.
    void start() {
        // The base class depends on Iface, so without this-> the compiler would not look for the
        // name there.
        this->listen();
        source = WeakRef<ButtonInt>(Ref<ButtonInt>(this));
    }
    // The face of the current state changed to another picture.
    virtual void showFace(const Ref<Image>& face) = 0;
    // Bits outside the mask are dropped, so states that differ only in them share a face: with
    // mask 5, focused and hover (6) shows faces[4]. The 31 keeps the index inside the array
    // whatever mask the caller gave.
    const Ref<Image>& face() const { return faces[bits & mask & 31]; }

    Ref<Image> faces[32];

private:
    Ref<ButtonInt> named() override { return source.get(); }

    void mouse(const Ref<MouseEv>& m) {
        switch (m->id()) {
        case MouseEv::PRESSED:
            if (m->button() != 0) return;
            c->requestFocus();
            // Dragging back in may already have set the bit; the test keeps one press from being
            // posted twice.
            if (!(bits & PRESSED)) {
                bits |= PRESSED;
                post(0);
            }
            break;
        case MouseEv::RELEASED:
            if (m->button() != 0 || !(bits & PRESSED)) return;
            bits &= ~PRESSED;
            postRelease(true);
            break;
        case MouseEv::ENTERED: bits |= HOVER; break;
        case MouseEv::LEFT: bits &= ~HOVER; break;
        case MouseEv::DRAGGED: {
            bool inside = this->insideLoose(m->pos());
            if (!inside && (bits & PRESSED)) {
                bits &= ~(PRESSED | HOVER);
                post(1);
            } else if (inside && !(bits & PRESSED) && (bits & FOCUSED)) {
                bits |= PRESSED | HOVER;
                post(0);
            }
            break;
        }
        default: break;
        }
    }

    // Shows only a change to another picture.
    void update() {
        const Ref<Image>& now = face();
        if (now == shown) return;
        shown = now;
        showFace(now);
    }

    Ref<Image> shown;
    u32 mask;
    u32 bits = 0;
    WeakRef<ButtonInt> source;
};

// Paints its face itself.
class ImageButtonImpl : public ImageButtonBase<ImageButton>, public PaintHdlr, public SizeHdlr {
public:
    ImageButtonImpl(const std::vector<Ref<Image>>& images, u32 stateMask) : ImageButtonBase(images, stateMask) {
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        start();
        unlockRef();
    }
    // The first face sets the size for all states, so a change of face does not alter the layout.
    // Without pictures the size is Dim().
    Dim size(u32, const Dim&) override { return faces[0] ? faces[0]->size() : Dim(); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        // A state without a picture draws nothing.
        if (const Ref<Image>& f = face()) g->drawImage(f, 0, 0);
    }

private:
    void showFace(const Ref<Image>&) override { c->repaint(); }
};

// Shows its face through an image field of the first face's size.
class ImageFieldButtonImpl : public ImageButtonBase<ImageFieldButton> {
public:
    // Base classes are initialised before members, so faces is already filled when the field is
    // created from faces[0].
    ImageFieldButtonImpl(const std::vector<Ref<Image>>& images, u32 stateMask)
        : ImageButtonBase(images, stateMask), field(ImageField::create(faces[0])) {
        lockRef();
        // With an empty list faces[0] is null and has no size to ask for.
        if (faces[0]) field->setSize(faces[0]->size());
        c->setLayout(HLayout::create());
        c->add(field);
        start();
        unlockRef();
    }

private:
    void showFace(const Ref<Image>& f) override {
        // The field draws the picture, so it must be given the new one; a repaint alone would show
        // the old face again.
        field->setImage(f);
        c->repaint();
    }
    Ref<ImageField> field;
};
}  // namespace

// The part is looked up once, here, and the button keeps it for as long as it lives.
Ref<Button> Button::create() { return Ref<Button>(new ButtonImpl(WindowCompThemeMan::part(ThemePart::BUTTON))); }

// Null falls back to the theme's button part here, whereas the overload with bare hands null on
// and gets a button that paints nothing.
Ref<Button> Button::create(const Ref<CompTheme>& part) { return part ? Ref<Button>(new ButtonImpl(part)) : create(); }

Ref<Button> Button::create(const Ref<CompTheme>& part, bool bare) {
    return Ref<Button>(new ButtonImpl(bare ? nullptr : part));
}

Ref<ButtonInt> createThemableButton(u32 partId) { return Ref<ButtonInt>(new ThemableButtonImpl(partId)); }

Ref<ButtonInt> DropDown::create() { return createThemableButton(ThemePart::DROP_DOWN); }

Ref<ImageButton> ImageButton::create(const std::vector<Ref<Image>>& images, u32 mask) {
    return Ref<ImageButton>(new ImageButtonImpl(images, mask));
}

Ref<ImageFieldButton> ImageFieldButton::create(const std::vector<Ref<Image>>& images, u32 mask) {
    return Ref<ImageFieldButton>(new ImageFieldButtonImpl(images, mask));
}
