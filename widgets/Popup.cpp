/*
 * Shows a frame above a parent frame and hides it when the mouse is pressed outside it. While
 * visible it listens to all presses and, if it takes keys or blocks the mouse, also receives the
 * parent's input, which it keeps, drops or hands back by kind. Hiding undoes both and leaves the
 * pop-up reusable; close also gives up the frame and the entry in the shared list.
 */
#include "Popup.h"
#include <algorithm>
#include "platform/system/Sys.h"
#include "platform/system/TList.h"
#include "windowsys/windowsvc/WinMan.h"

namespace {
// The list keeps every pop-up until it is closed.
Ref<TList<Ref<Popup>>>& openPopups() {
    // Null until the first pop-up is created, so users of the list test it first.
    static Ref<TList<Ref<Popup>>> list;
    return list;
}

class PopupImpl : public Popup, public EventHdlr {
public:
    PopupImpl(const Ref<Frame>& parentFrame, bool keys, bool mouse)
        : frm(Frame::create(parentFrame, String::create(""), 0)),
          parent(parentFrame),
          takeKeys(keys),
          blockMouse(mouse),
          shownN(EventNode::create()),
          hiddenN(EventNode::create()) {
        // Above its parent, and never taking the keys from the active window itself.
        frm->setOption(Frame::OPTION_ABOVE_PARENT);
        frm->setOption(Frame::OPTION_PASSIVE);
    }

    void close() override {
        // The list may hold the last reference; this one keeps the object alive until the method
        // ends.
        Ref<Popup> self(this);
        Ref<TList<Ref<Popup>>>& list = openPopups();
        for (u32 i = 0; list && i < list->size(); ++i)
            if (list->get(i).get() == this) {
                list->remove(i);
                break;
            }
        // Must come before the frame is dropped, since setVisible does nothing without one and the
        // listeners would stay in place.
        setVisible(false);
        frm = nullptr;
    }
    void setVisible(bool on) override {
        if (on == shown || !frm) return;
        Ref<Popup> self(this);
        // Both flags and the parent are fixed after construction, so hiding takes back exactly the
        // routing that showing set up.
        bool routed = (takeKeys || blockMouse) && parent;
        if (on) {
            MouseGrabber::onPress()->add(Ref<EventHdlr>(this));
            shown = true;
            frm->setVisible(true);
            // The returned node is kept so that event can tell the parent's input from other
            // sources.
            if (routed) parentInput = parent->routeInput(Ref<EventHdlr>(this));
            shownN->post(Ref<Event>(new VisibleEv(0, nullptr)));
            return;
        }
        shown = false;
        frm->setVisible(false);
        if (routed) {
            parent->routeInput(nullptr);
            parentInput = nullptr;
            parent->setTimeStamp(Sys::info(0));
        }
        MouseGrabber::onPress()->remove(Ref<EventHdlr>(this));
        hiddenN->post(Ref<Event>(new VisibleEv(1, nullptr)));
    }
    bool isVisible() override { return shown; }
    Ref<ContainerInt> content() override { return frm ? frm->content() : nullptr; }
    Ref<Frame> window() override { return frm; }
    Dim size() override { return frm ? frm->size() : Dim(); }
    void setSize(u32 width, u32 height) override {
        if (frm) frm->setSize(width, height);
    }
    Ref<EventNode> shownNode() override { return shownN; }
    Ref<EventNode> hiddenNode() override { return hiddenN; }

    void place(const Rect& anchor, u32 mode, bool flipX, bool flipY) override {
        if (!frm || mode == 1 || mode == 2 || mode == 4) return;
        placeNextTo(anchor, flipX, flipY);
    }

    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        bool fromParent = parentInput && node == parentInput;
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // Keys are caught along with the mouse even if only the mouse is to be blocked; those
            // go back to the parent.
            if (fromParent && !takeKeys) parent->dispatch(ev);
            else if (frm) frm->deliverKey(k);
            return;
        }
        Ref<MouseEv> m = MouseEv::cast(ev);
        if (!m) return;
        if (node == MouseGrabber::onPress()) {
            // The position is compared with the frame's screen rectangle. A press outside only
            // hides the pop-up, which stays in the list.
            if (m->id() == MouseEv::PRESSED && frm && !frm->screenRect().contains(m->pos())) setVisible(false);
            return;
        }
        if (fromParent && !blockMouse) parent->dispatch(ev);
    }

private:
    // Comparisons as unsigned numbers: a window that fits nowhere goes to the screen's edge.
    void placeNextTo(const Rect& anchorIn, bool flipX, bool flipY) {
        Dim d = frm->size();
        Rect anchor = anchorIn;
        // The anchor is given relative to the parent frame, while the comparisons below are in
        // screen coordinates.
        if (parent) anchor = anchor.translate(parent->position().x, parent->position().y);
        Dim screen = WinMan::create()->screenSize();
        u32 x1 = u32(anchor.x1), y1 = u32(anchor.y1), y2 = u32(anchor.y2);
        // On a screen 600 high, a frame of 200 under an anchor ending at 100 goes to 101. For an
        // anchor from 480 to 500 it does not fit below: flipping puts it at 280, otherwise it goes
        // to 400, against the bottom edge.
        u32 y = y2 + d.h < screen.h ? y2 + 1 : flipY ? y1 - d.h : screen.h - d.h;
        u32 x = x1 + d.w < screen.w ? x1 : flipX ? x1 - d.w : screen.w - d.w;
        frm->setPosition(s32(x), s32(y));
    }

    Ref<Frame> frm;
    Ref<Frame> parent;
    bool takeKeys, blockMouse;
    bool shown = false;
    Ref<EventNode> shownN, hiddenN;
    Ref<EventNode> parentInput;
};
}  // namespace

Ref<Popup> Popup::create(const Ref<Frame>& parent, bool takeKeys, bool blockMouse) {
    Ref<Popup> p(new PopupImpl(parent, takeKeys, blockMouse));
    Ref<TList<Ref<Popup>>>& list = openPopups();
    if (!list) list = TList<Ref<Popup>>::create();
    list->add(p);
    return p;
}

Ref<Frame> Popup::frame(const Ref<Popup>&) { return nullptr; }

Ref<Popup> Popup::popup(const Ref<Frame>&) { return nullptr; }

// Counts hidden pop-ups too, as only close takes one off the list.
u32 Popup::openCount() { return openPopups() ? openPopups()->size() : 0; }
