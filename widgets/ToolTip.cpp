/*
 * Opens a popup with a text after the pointer has stayed on the owner, driven by the owner's mouse
 * events and a timer that report to the same handler. Entering starts a new timer, its tick builds
 * and shows the popup, and leaving drops both. A null popup field marks the tip as closed.
 */
#include "ToolTip.h"
#include "Container.h"
#include "Label.h"
#include "Popup.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/WinTimer.h"
#include "windowsys/windowsvc/WinMan.h"

namespace {
class ToolTipImpl : public ToolTip, public EventHdlr {
public:
    ToolTipImpl(const Ref<Comp>& owner, const Ref<String>& t) : text(t) {
        lockRef();
        owner->mouseNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    ~ToolTipImpl() override {
        if (popup) popup->close();
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (WinTimerEv::cast(ev)) {
            // A tick that arrives while the tip is open must not build a second popup.
            if (!popup) showTip();
            return;
        }
        Ref<MouseEv> m = MouseEv::cast(ev);
        if (!m) return;
        switch (m->id()) {
        case MouseEv::ENTERED:
            dropTimer();
            timer = WinTimer::create(DELAY_MS);
            timer->eventNode()->add(Ref<EventHdlr>(this));
            timer->start();
            break;
        case MouseEv::PRESSED:
            // The stopped timer stays in the field, so that leaving or the next entry still
            // unhooks it. A popup already open is not closed by a press.
            if (timer) timer->stop();
            break;
        case MouseEv::LEFT:
            dropTimer();
            if (popup) {
                popup->close();
                popup = nullptr;
            }
            break;
        default: break;
        }
    }

private:
    void dropTimer() {
        if (!timer) return;
        timer->stop();
        // Unhooked as well as stopped, so the discarded timer no longer has this object among its
        // handlers.
        timer->eventNode()->remove(Ref<EventHdlr>(this));
        timer = nullptr;
    }
    void showTip() {
        popup = Popup::create(nullptr, false, false);
        box = Container::create(1, 0xFFFFE1, 0);
        label = Label::create(text);
        Ref<Comp> b = box->comp();
        b->setLayout(HLayout::create());
        b->add(label);
        b->setInsets(3, 3, 3, 3);
        Ref<Comp> content = popup->content()->comp();
        content->add(box);
        // With the pointer at (200, 100) the popup is placed below a 1 x 1 rectangle at (200,
        // 116).
        Point p = WinMan::create()->pointerPos().add(Point(0, 16));
        // Measured only now that the label is inside, since the result becomes the popup's size.
        Dim d = content->requestSize(1, Dim(3, 3));
        popup->setSize(d.w, d.h);
        popup->place(Rect(p, Dim(1, 1)), Popup::PLACE_BELOW, false, false);
        popup->setVisible(true);
        if (timer) timer->stop();
    }

    Ref<String> text;
    Ref<WinTimer> timer;
    Ref<Popup> popup;
    // Their components paint through them.
    Ref<Container> box;
    Ref<Label> label;
};
}  // namespace

Ref<ToolTip> ToolTip::create(const Ref<Comp>& owner, const Ref<String>& text) {
    return owner ? Ref<ToolTip>(new ToolTipImpl(owner, text)) : nullptr;
}
