/*
 * Builds the standard message dialog from a Dialog frame, a drawn icon, a column of texts and a
 * row of buttons, and turns clicks and close requests into DialogEv posts on its own node. A
 * button click posts its number and changes nothing else, while Esc and the close control share
 * one path that hides the dialog before posting 0. While shown, a dialog is held by a static list,
 * and hide removes it again. Methods that may drop that reference therefore first take one of
 * their own.
 */
#include "StdDialog.h"
#include <algorithm>
#include <cmath>
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowsvc/WinMan.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 ICON_SIDE = 32;

// The question, information and warning signs, drawn: a blue disc with a
// white "?" or "i", an amber triangle with a black "!".
class DialogIcon : public ContainerInt, public PaintHdlr, public SizeHdlr {
public:
    DialogIcon() : c(Comp::create()) {
        // Refs to this are made and dropped below while no owner holds the object yet. The lock
        // spans them so that the count cannot end the object during construction.
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setTransparent(true);
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        c->setVisible(false);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    void show(u32 k) {
        kind = k;
        // The sign numbers run from 0 to WARNING, so one unsigned comparison is enough; 3 or more
        // hides the icon.
        c->setVisible(k <= StdDialog::WARNING);
        c->repaint();
    }
    Dim size(u32, const Dim&) override { return Dim(ICON_SIDE, ICON_SIDE); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        const s32 n = s32(ICON_SIDE);
        const char* sign = kind == StdDialog::QUESTION ? "?" : kind == StdDialog::INFORMATION ? "i" : "!";
        u32 ink = 0xFFFFFF;
        if (kind == StdDialog::WARNING) {
            for (s32 y = 2; y < n - 1; ++y) {
                // The triangle widens by row: half is 0 at y = 2, where the line runs from 15 to
                // 16, and 28 * 15 / 29 = 14 at y = 30, where it runs from 1 to 30.
                s32 half = (y - 2) * (n / 2 - 1) / (n - 3);
                g->drawLine(n / 2 - 1 - half, y, n / 2 + half, y, 0xE8A800);
            }
            ink = 0x000000;
        } else {
            double r = n / 2.0 - 0.5;
            for (s32 y = 0; y < n; ++y) {
                double dy = y - r;
                // Half the chord of a circle with r = 15.5, rounded. Row 0 gives 0 and draws
                // nothing, row 1 gives 5 (x from 11 to 20) and row 15 gives 15 (x from 1 to 30).
                // The max keeps a rounding error from putting a negative number under the root.
                s32 half = s32(std::sqrt(std::max(0.0, r * r - dy * dy)) + 0.5);
                if (half > 0) g->drawLine(s32(r + 0.5) - half, y, s32(r - 0.5) + half, y, 0x2F6FC0);
            }
        }
        // Loaded at the first paint and shared by the icons. If that fails it is not tried again,
        // and the icon shows its shape without a sign.
        static Ref<WinFont> bold = WinFont::create("dpl_b13.fnt");
        if (!bold) return;
        s32 x = (n - s32(bold->width(sign))) / 2;
        // The triangle is narrow at the top, so its sign sits 4 pixels below the centre.
        s32 y = (n - s32(bold->height())) / 2 + (kind == StdDialog::WARNING ? 4 : 0);
        g->drawText(bold, sign, x, y, ink);
    }

private:
    Ref<Comp> c;
    u32 kind = 0;
};

// Dialogs on the screen keep themselves alive, as the window system keeps
// its windows: an owner may let go of a shown dialog.
std::vector<Ref<StdDialog>>& shownDialogs() {
    static std::vector<Ref<StdDialog>> list;
    return list;
}

// The dialog is its own handler for button clicks, for keys that reach the content and for the
// frame's close request.
class StdDialogImpl : public StdDialog, public EventHdlr, public CloseHdlr {
public:
    StdDialogImpl(const Ref<Frame>& parentFrame, const Ref<String>& title, u32 kind)
        : dlg(Dialog::create(parentFrame, title, kind & (Dialog::MODAL | Dialog::CLOSE_BOX))),
          parent(parentFrame),
          node(EventNode::create()),
          icon(new DialogIcon()),
          texts(Comp::create()),
          buttons(Comp::create()) {
        lockRef();
        Ref<Comp> body = dlg->content()->comp();
        body->setLayout(VLayout::create());
        body->setInsets(12, 12, 12, 12);
        body->setGaps(0, 12);
        Ref<Comp> top = Comp::create();
        top->setLayout(HLayout::create());
        top->setGaps(12, 0);
        top->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_TOP);
        top->add(icon);
        texts->setLayout(VLayout::create());
        texts->setGaps(0, 1);
        texts->setFill(true, false);
        top->add(texts);
        body->add(top);
        buttons->setLayout(HLayout::create());
        buttons->setGaps(8, 0);
        buttons->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_TOP);
        body->add(buttons);
        // Esc reaches the content from wherever the focus is.
        body->eventNode()->add(Ref<EventHdlr>(this));
        dlg->frame()->setCloseHdlr(Ref<CloseHdlr>(this));
        unlockRef();
    }
    // Hides the inner dialog directly: the class's own hide would make a new Ref to an object that
    // is already being destroyed.
    ~StdDialogImpl() override { dlg->hide(); }

    void set(u32 number) override { icon->show(number); }
    void addText(const Ref<String>& text) override { addText(text, nullptr, 0x000000); }
    void addText(const Ref<String>& text, const Ref<WinFont>& font) override { addText(text, font, 0x000000); }
    void addText(const Ref<String>& text, const Ref<WinFont>& font, u32 colour) override {
        // A null text still takes up a line, as an empty label.
        Ref<Label> l = Label::create(text ? text : String::create(""));
        if (font) l->setFont(font);
        l->setColor(colour);
        lines.push_back(l);
        texts->add(l);
    }
    void add(const Ref<ContainerInt>& item) override {
        if (!item) return;
        items.push_back(item);
        texts->add(item);
    }
    u32 addButton(const Ref<String>& text) override {
        Ref<TextButton> b = StdDialog::create(text);
        b->clickNode()->add(Ref<EventHdlr>(this));
        buttonList.push_back(b);
        buttons->add(b);
        // The size after adding is the number, so the first button is 1. event must count the same
        // way, as index + 1.
        return u32(buttonList.size());
    }
    Ref<EventNode> eventNode() override { return node; }
    Ref<Frame> frame() override { return dlg->frame(); }
    bool isShown() override { return shown; }

    void show() override {
        if (shown) return;
        Ref<Frame> f = dlg->frame();
        Dim pref = f->content()->requestSize(1, Dim());
        u32 w = pref.w + 2, h = pref.h + 2 + Frame::TITLE_HEIGHT;
        Dim screen = WinMan::create()->screenSize();
        Rect around = parent ? parent->screenRect() : Rect(Point(), screen);
        // Signed 64-bit arithmetic lets a dialog be wider than its parent. With the parent at 100,
        // 200 wide, and w = 300, x is 100 + (-100) / 2 = 50; an unsigned difference would wrap.
        s64 x = around.x1 + (s64(around.width()) - s64(w)) / 2;
        s64 y = around.y1 + (s64(around.height()) - s64(h)) / 2;
        // Keeps the dialog on the screen. The inner max holds the upper limit at 0 or more, as
        // clamp needs limits in order; a dialog larger than the screen starts at 0.
        x = std::clamp<s64>(x, 0, std::max<s64>(0, s64(screen.w) - s64(w)));
        y = std::clamp<s64>(y, 0, std::max<s64>(0, s64(screen.h) - s64(h)));
        dlg->setSize(w, h);
        dlg->setPosition(s32(x), s32(y));
        // Marked and listed before the window appears, so a hide arriving during dlg->show() finds
        // the state it has to undo.
        shown = true;
        shownDialogs().push_back(Ref<StdDialog>(this));
        dlg->show();
        if (!buttonList.empty()) buttonList[0]->comp()->requestFocus();
    }
    void hide() override {
        if (!shown) return;
        // The list may hold the last reference, and erasing it would then destroy the object in
        // the middle of this method.
        Ref<StdDialog> self(this);
        // Cleared first, so a nested call to hide returns at the check above.
        shown = false;
        dlg->hide();
        std::vector<Ref<StdDialog>>& list = shownDialogs();
        list.erase(std::remove(list.begin(), list.end(), self), list.end());
    }

    void closeRequested(const Ref<Frame>&) override { closeWithoutButton(); }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        // A listener may hide and release the dialog on an answer, while the loop below still
        // reads buttonList.
        Ref<StdDialog> self(this);
        if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
            // The events name the TextButton, not the button inside it, because TextButton sets
            // itself as the source. The cast brings both pointers to the same base before they are
            // compared.
            for (size_t i = 0; i < buttonList.size(); ++i)
                if (b->button().get() == static_cast<ButtonInt*>(buttonList[i].get())) answer(u32(i + 1));
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // Other keys, and the release of Esc, are passed on rather than swallowed here.
            if (k->id() == KeyEv::PRESSED && k->code() == Key::ESC) closeWithoutButton();
            else k->pass();
        }
    }

private:
    void answer(u32 number) { node->post(Ref<Event>(new DialogEv(Ref<Object>(this), number))); }
    // Hidden first: the answer 0 comes once, however its handler reacts.
    void closeWithoutButton() {
        // A second close request finds the dialog hidden and posts no further 0.
        if (!shown) return;
        // hide drops the list's reference, and answer still needs the object afterwards.
        Ref<StdDialog> self(this);
        hide();
        answer(0);
    }

    Ref<Dialog> dlg;
    Ref<Frame> parent;
    Ref<EventNode> node;
    Ref<DialogIcon> icon;
    Ref<Comp> texts, buttons;
    std::vector<Ref<Label>> lines;
    std::vector<Ref<ContainerInt>> items;
    std::vector<Ref<TextButton>> buttonList;
    bool shown = false;
};
}  // namespace

Ref<StdDialog> StdDialog::create(const Ref<Frame>& parent, const Ref<String>& title, u32 kind) {
    return Ref<StdDialog>(new StdDialogImpl(parent, title, kind));
}

Ref<TextButton> StdDialog::create(const Ref<String>& text) {
    Ref<TextButton> b = TextButton::create(text);
    // Short labels thus give buttons of equal width, while a longer one still grows beyond the
    // minimum.
    b->setMinimumWidth(BUTTON_WIDTH);
    return b;
}
