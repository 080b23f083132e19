/*
 * Routes mouse and key input to frames and components, and draws the frames into one screen image.
 * A pointer event starts in screen coordinates, is made relative to a frame, and goes either to
 * that frame's input route or directly to deliverMouse, which finds the component and converts
 * again. Presses, drags and releases are tied together by state kept between calls: the captured
 * component, the hovered one, a pending close-box press and the mask of held buttons. Frames
 * report damage and return routed mouse events through hooks that the constructor sets and the
 * destructor clears.
 */
#include "WinMan.h"
#include <algorithm>
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/inputsvc/Keyboard.h"

Ref<EventNode> MouseGrabber::onPress() {
    static Ref<EventNode> node = EventNode::create();
    return node;
}

Ref<WinMan> WinMan::create() {
    static Ref<WinMan> one(new WinMan());
    return one;
}

WinMan::WinMan() : screenDim(SCREEN_W, SCREEN_H) {
    pixels = Image::create(SCREEN_W, SCREEN_H, 0xFF000000u | DESKTOP);
    screenDamage.add(Rect(Point(), screenDim));
    // Both hooks hold a bare this, so they must not be called once this object is gone.
    Frame::setScreenHook([this](const Rect& r) { damageScreen(r); });
    Frame::setMouseDispatch([this](Frame* f, const Ref<MouseEv>& ev) { deliverMouse(f, ev); });
}

// Frames that outlive the window manager (at the process end) must not call into it.
WinMan::~WinMan() {
    Frame::setScreenHook(nullptr);
    Frame::setMouseDispatch(nullptr);
}

void WinMan::damageScreen(const Rect& r) { screenDamage.add(r.intersect(Rect(Point(), screenDim))); }

Ref<Frame> WinMan::frameAt(const Point& p) const {
    std::vector<Ref<Frame>> all = Frame::stack();
    // The stack runs from bottom to top, so the search goes backwards and the topmost frame wins.
    // Testing before the decrement keeps the unsigned index from wrapping on an empty stack.
    for (size_t i = all.size(); i-- > 0;)
        if (all[i]->isVisible() && all[i]->screenRect().contains(p)) return all[i];
    return nullptr;
}

Region WinMan::compose() {
    std::vector<Ref<Frame>> all = Frame::stack();
    for (Ref<Frame>& f : all) {
        if (!f->isVisible()) continue;
        // Layout comes before painting, so that frames are painted with settled sizes, and the
        // changed area is taken after both. It is in frame coordinates and is moved to the screen
        // below.
        f->layoutPass();
        f->paint();
        Region changed = f->takeChanged();
        Point at = f->position();
        for (const Rect& r : changed.parts()) damageScreen(r.translate(at.x, at.y));
    }
    Region out = screenDamage;
    // Emptied before the drawing; out keeps the area for the redraw and for the caller to present.
    screenDamage.clear();
    u32* dst = pixels->pixels();
    for (const Rect& part : out.parts()) {
        // Each damaged part is filled with the desktop colour, then overdrawn by the frames from
        // bottom to top, so higher frames cover lower ones.
        for (s32 y = part.y1; y <= part.y2; ++y)
            for (s32 x = part.x1; x <= part.x2; ++x) dst[size_t(y) * SCREEN_W + x] = 0xFF000000u | DESKTOP;
        for (Ref<Frame>& f : all) {
            if (!f->isVisible() || !f->surface()) continue;
            Rect on = part.intersect(f->screenRect());
            if (on.isEmpty()) continue;
            const Ref<Image>& s = f->surface();
            Point at = f->position();
            for (s32 y = on.y1; y <= on.y2; ++y) {
                const u32* src = s->pixels() + size_t(y - at.y) * s->width();
                u32* row = dst + size_t(y) * SCREEN_W;
                // With a frame at (100,50), screen pixel (103,52) comes from its pixel (3,2). The
                // alpha byte is forced to full: frames replace what lies below and are not
                // blended.
                for (s32 x = on.x1; x <= on.x2; ++x) row[x] = src[x - at.x] | 0xFF000000u;
            }
        }
    }
    return out;
}

void WinMan::post(const Ref<Comp>& c, u32 id, const Point& screenPoint, u32 btn) {
    if (!c) return;
    Point local = screenPoint.sub(c->screenPos());
    // The movement sent is the pointer's last step; button makes it zero by setting lastPointer to
    // pointer.
    c->mouseNode()->post(Ref<Event>(new MouseEv(id, local, btn, pointer.sub(lastPointer), mods)));
}

void WinMan::updateHover(const Ref<Comp>& target, const Point& screenPoint) {
    Ref<Comp> old = hover.get();
    if (old == target) return;
    // Set before the events go out, so a handler that leads back here finds the new target. The
    // strong reference in old keeps that component alive while it is told.
    hover = WeakRef<Comp>(target);
    if (old) post(old, MouseEv::LEFT, screenPoint, 0);
    if (target) post(target, MouseEv::ENTERED, screenPoint, 0);
}

void WinMan::deliverMouse(Frame* f, const Ref<MouseEv>& ev) {
    // Positions in frame coordinates; back to the screen for the components.
    Point screenPoint = ev->pos().add(f->position());
    Ref<Comp> target = f->mouseTarget(ev->pos());
    switch (ev->id()) {
    case MouseEv::PRESSED:
        // From here on the pressed component gets the drags and the release, even when the pointer
        // has left it.
        capture = WeakRef<Comp>(target);
        updateHover(target, screenPoint);
        post(target, MouseEv::PRESSED, screenPoint, ev->button());
        break;
    case MouseEv::RELEASED: {
        Ref<Comp> c = capture.get();
        // Cleared before the release is posted, so handlers find no drag in progress. The hover
        // follows afterwards: the component hears of the release before any LEFT.
        capture = WeakRef<Comp>();
        post(c ? c : target, MouseEv::RELEASED, screenPoint, ev->button());
        updateHover(target, screenPoint);
        break;
    }
    default: {
        updateHover(target, screenPoint);
        Ref<Comp> c = capture.get();
        // The capture decides between DRAGGED and MOVED, not the id of the incoming event.
        if (c) post(c, MouseEv::DRAGGED, screenPoint, pressButton);
        else if (target) post(target, MouseEv::MOVED, screenPoint, 0);
        break;
    }
    }
}

void WinMan::pointerMoved(const Point& pIn) {
    // Kept on the screen: at a width of 800, x runs from 0 to 799.
    Point p(std::clamp<s32>(pIn.x, 0, s32(screenDim.w) - 1), std::clamp<s32>(pIn.y, 0, s32(screenDim.h) - 1));
    // Saved first, so the difference is this step: from (10,10) to (14,9) it is (4,-1).
    lastPointer = pointer;
    pointer = p;
    Ref<Comp> c = capture.get();
    Ref<Frame> f = c ? c->frame() : frameAt(p);
    // A blocked frame gets no moves, except that a drag begun in it may go on.
    if (!f || (f->isBlocked() && !c)) {
        updateHover(nullptr, p);
        return;
    }
    Ref<MouseEv> ev(new MouseEv(held ? MouseEv::DRAGGED : MouseEv::MOVED, p.sub(f->position()), pressButton,
                                pointer.sub(lastPointer), mods));
    // A captured drag skips the route and goes directly to the component.
    if (f->isRouted() && !c) {
        f->inputRoute()->post(ev);  // the router hands it back through Frame::dispatch when it wants
        return;
    }
    deliverMouse(f.get(), ev);
}

void WinMan::button(u32 btn, bool down) {
    // held has 32 bits, and a shift by 32 or more is undefined.
    if (btn > 31) return;
    Point p = pointer;
    lastPointer = pointer;
    if (down) {
        held |= 1u << btn;
        pressButton = btn;
        // Posted before any frame is looked up, with screen coordinates, so listeners hear of
        // presses on the empty desktop and on blocked frames too.
        MouseGrabber::onPress()->post(Ref<Event>(new MouseEv(MouseEv::PRESSED, p, btn, Point(), mods)));
        Ref<Frame> f = frameAt(p);
        if (!f) return;
        if (f->isBlocked()) return;  // a modal child is open: the frame refuses input
        f->toFront();
        // A passive frame comes to the front but does not become the active one.
        if (!f->hasOption(Frame::OPTION_PASSIVE)) f->activate();
        Point fp = p.sub(f->position());
        if (btn == 0 && f->onCloseBox(fp)) {
            // Closing waits for the release; until then the press is just remembered, and no
            // component hears of it.
            closePress = WeakRef<Frame>(f);
            return;
        }
        Ref<MouseEv> ev(new MouseEv(MouseEv::PRESSED, fp, btn, Point(), mods));
        if (f->isRouted()) f->inputRoute()->post(ev);
        else deliverMouse(f.get(), ev);
        return;
    }
    held &= ~(1u << btn);
    // Any button's release ends the pending close, but it closes only if it is button 0 and still
    // over the box. Moving off the box before letting go cancels it.
    if (Ref<Frame> cf = closePress.get()) {
        closePress = WeakRef<Frame>();
        if (btn == 0 && cf->isVisible() && cf->onCloseBox(p.sub(cf->position()))) cf->requestClose();
        return;
    }
    Ref<Comp> c = capture.get();
    Ref<Frame> f = c ? c->frame() : frameAt(p);
    if (!f || (!c && f->isBlocked())) return;
    Ref<MouseEv> ev(new MouseEv(MouseEv::RELEASED, p.sub(f->position()), btn, Point(), mods));
    if (!c && f->isRouted()) f->inputRoute()->post(ev);
    else deliverMouse(f.get(), ev);
}

void WinMan::key(u32 code, u8 character, bool down) {
    u32 bit = Keyboard::modifierBit(code);
    // Updated before the event is made, so the press of a modifier key already carries its own bit
    // and its release no longer does.
    if (bit) mods = down ? (mods | bit) : (mods & ~bit);
    if (code == Key::CAPSLOCK && down) mods ^= KeyMod::CAPSLOCK;
    key(code, mods, character, down);
}

void WinMan::key(u32 code, u32 modifiers, u8 character, bool down) {
    // Keys follow the active frame, not the pointer. When it is hidden or blocked they are dropped
    // and go to no other frame.
    Ref<Frame> f = Frame::active();
    if (!f || !f->isVisible() || f->isBlocked()) return;
    Ref<KeyEv> ev(new KeyEv(down ? KeyEv::PRESSED : KeyEv::RELEASED, code, modifiers, character));
    if (f->isRouted()) {
        f->inputRoute()->post(ev);
        return;
    }
    // Tab moves the focus, backwards with Shift. With Ctrl or Alt, and on its release, it is
    // delivered like other keys; a routed frame has already received it above.
    if (code == Key::TAB && down && !(modifiers & (KeyMod::CTRL | KeyMod::ALT))) {
        f->focusNext((modifiers & KeyMod::SHIFT) != 0);
        return;
    }
    f->deliverKey(ev);
}

void WinMan::closeRequested() {
    std::vector<Ref<Frame>> all = Frame::stack();
    for (Ref<Frame>& f : all)
        if (f->isVisible() && !f->parent()) {
            f->requestClose();
            return;
        }
}
