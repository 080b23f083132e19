#include "MessageDialog.h"
#include <map>
#include "duplora/core/Resources.h"
#include "duplora/core/TextLine.h"
#include "duplora/core/UiResources.h"
#include "platform/inputsvc/KeyCodes.h"
#include "platform/layouts/BoxLayout.h"
#include "widgets/Button.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 DIALOG_BACKGROUND = 0xFFFFE1;

class MessageDialogImpl : public MessageDialog, public EventHdlr, public CloseHdlr {
public:
    MessageDialogImpl(const Ref<Frame>& parent, const Setup& s) : setup(s) {
        lockRef();
        const UiResources& r = uiResources();
        dialog = Dialog::create(parent, uiText(s.title), Dialog::MODAL | Dialog::CENTRED | Dialog::CLOSE_BOX);
        dialog->frame()->setBackground(DIALOG_BACKGROUND);
        dialog->frame()->setCloseHdlr(Ref<CloseHdlr>(this));
        Ref<Comp> body = dialog->content()->comp();
        body->setLayout(VLayout::create());
        body->setInsets(12, 10, 12, 10);
        body->setGaps(0, 4);
        body->eventNode()->add(Ref<EventHdlr>(this));
        for (const Line& l : s.lines) {
            Ref<TextLine> t = TextLine::create(l.text, l.bold ? r.boldFont : r.normalFont, l.colour);
            body->add(t);
            parts.push_back(t);
        }
        Ref<Comp> row = Comp::create();
        row->setLayout(HLayout::create());
        row->setGaps(8, 0);
        row->setMargins(0, 8, 0, 0);
        for (u32 id : s.buttons) {
            Ref<Button> b = Button::create();
            Ref<TextLine> caption = TextLine::create(uiText(id), r.boldFont, 0x000000);
            caption->setMinWidth(72);
            caption->setTextAlignment(Comp::ALIGN_HCENTRE);
            b->comp()->add(caption);
            parts.push_back(caption);
            b->comp()->setFocusable(true);
            b->clickNode()->add(Ref<EventHdlr>(this));
            row->add(b);
            buttons.push_back(b);
        }
        body->add(row);
        unlockRef();
    }
    ~MessageDialogImpl() override { dialog->hide(); }

    void show() {
        dialog->show();
        dialog->frame()->activate();
        if (!buttons.empty()) buttons[0]->comp()->requestFocus();
        else dialog->content()->comp()->requestFocus();
        open = true;
    }
    Ref<Frame> frame() override { return dialog->frame(); }
    bool isOpen() override { return open; }
    void close() override {
        if (!open) return;
        open = false;
        dialog->hide();
    }
    void press(u32 button) override {
        if (!open) return;
        close();
        // the dialog is released from its slot by a later opening, not here
        Ref<MessageDialog> self(this);
        DialogDispatcher::instance()->answer(setup.kind, button, setup.kept, setup.flag, setup.code);
    }
    void closeRequested(const Ref<Frame>&) override { press(0); }
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
            if (b->id() != 2) return;
            for (u32 i = 0; i < buttons.size(); ++i)
                if (Ref<ButtonInt>(buttons[i]) == b->button()) return press(i + 1);
            return;
        }
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->id() == KeyEv::PRESSED && k->code() == Key::ESC) return press(0);
            if (k->id() == KeyEv::PRESSED && (k->code() == Key::ENTER || k->code() == Key::KP_ENTER) &&
                buttons.size() == 1)
                return press(1);
            k->pass();
        }
    }

private:
    Setup setup;
    Ref<Dialog> dialog;
    std::vector<Ref<Button>> buttons;
    // the lines and captions: the components keep their painters only weakly
    std::vector<Ref<ContainerInt>> parts;
    bool open = false;
};

// The last dialog of each kind, kept while it may still answer.
std::map<u32, Ref<MessageDialog>>& slots() {
    // kept to the process end: the dialogs' frames must not go after the window system
    static auto* s = new std::map<u32, Ref<MessageDialog>>();
    return *s;
}
}

MessageDialog::Line textLine(u32 id, bool bold) { return MessageDialog::Line{uiText(id), bold}; }

void MessageDialog::closeKind(DialogKind kind) {
    auto it = slots().find(u32(kind));
    if (it != slots().end() && it->second) it->second->close();
}

Ref<MessageDialog> MessageDialog::open(const Ref<Frame>& parent, const Setup& setup) {
    // Plain dialogs share a slot per title, so that two different warnings do not close each other.
    u32 key = setup.kind == DialogKind::Plain ? 0x10000 + setup.title : u32(setup.kind);
    Ref<MessageDialog>& slot = slots()[key];
    if (slot) slot->close();
    Ref<MessageDialogImpl> d(new MessageDialogImpl(parent, setup));
    slot = d;
    d->show();
    return d;
}
