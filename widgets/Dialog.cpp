/*
 * Wraps a frame as a dialog that its owner shows and hides. show sizes and centres the frame if
 * asked, blocks a modal dialog's parent, then makes the frame visible, frontmost and active; hide
 * releases the parent and hides the frame. The shown flag makes repeated calls harmless and keeps
 * beginModal and endModal in pairs.
 */
#include "Dialog.h"
#include "windowsys/windowsvc/WinMan.h"

namespace {
class DialogImpl : public Dialog, public CloseHdlr {
public:
    DialogImpl(const Ref<Frame>& parentFrame, const Ref<String>& title, u32 flagBits)
        : frm(Frame::create(parentFrame, title,
                            Frame::BORDER | Frame::TITLE | ((flagBits & CLOSE_BOX) ? Frame::CLOSE_BOX : 0))),
          parent(parentFrame),
          flags(flagBits),
          node(EventNode::create()) {
        lockRef();
        frm->setOption(Frame::OPTION_ABOVE_PARENT);
        frm->setCloseHdlr(Ref<CloseHdlr>(this));
        unlockRef();
    }
    ~DialogImpl() override {
        // A modal parent would go on refusing input if the dialog went away while shown.
        if (shown) hide();
    }

    Point position() override { return frm->position(); }
    void setPosition(s32 x, s32 y) override { frm->setPosition(x, y); }
    Dim size() override { return frm->size(); }
    void setSize(u32 width, u32 height) override { frm->setSize(width, height); }
    Ref<Frame> frame() override { return frm; }
    Ref<ContainerInt> content() override { return frm->content(); }
    Ref<EventNode> eventNode() override { return node; }

    void show() override { show(Dim()); }
    void show(const Dim& asked) override {
        if (shown) return;
        // Without CENTRED the asked size is ignored and the frame stays as the owner placed it.
        if (flags & CENTRED) {
            Dim d = asked;
            if (d == Dim()) {
                // The content's preferred size, with room for the border and the title.
                Dim pref = frm->content()->requestSize(1, frm->size());
                // One pixel of border on each side: a preferred 200 x 100 becomes 202 x (102 +
                // TITLE_HEIGHT).
                d = Dim(sat(pref.w, 2), sat(pref.h, 2 + Frame::TITLE_HEIGHT));
            }
            frm->setSize(d.w, d.h);
            Dim screen = WinMan::create()->screenSize();
            // A 300 wide dialog on an 800 wide screen starts at 250. A dialog wider than the
            // screen starts at 0, as the unsigned difference would wrap.
            u32 x = screen.w > d.w ? (screen.w - d.w) / 2 : 0;
            u32 y = screen.h > d.h ? (screen.h - d.h) / 2 : 0;
            frm->setPosition(s32(x), s32(y));
        }
        if ((flags & MODAL) && parent) parent->beginModal();
        frm->setVisible(true);
        frm->toFront();
        frm->activate();
        shown = true;
    }

    void hide() override {
        if (!shown) return;
        if ((flags & MODAL) && parent) parent->endModal();
        frm->setVisible(false);
        shown = false;
    }

    // Only the owner closes a dialog.
    void closeRequested(const Ref<Frame>&) override {}

private:
    // Stops at the u32 maximum, so that a huge preferred size does not wrap to a tiny one.
    static u32 sat(u32 a, u32 b) { return a > ALL_ONES32 - b ? ALL_ONES32 : a + b; }

    Ref<Frame> frm;
    Ref<Frame> parent;
    u32 flags;
    bool shown = false;
    Ref<EventNode> node;
};
}  // namespace

Ref<Dialog> Dialog::create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags) {
    return Ref<Dialog>(new DialogImpl(parent, title, flags));
}
