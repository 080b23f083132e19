#include "MessageDialog.h"
#include <map>
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "platform/inputcodes/KeyCodes.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 DIALOG_BACKGROUND = 0xFFFFE1;

class MessageDialogImpl : public MessageDialog, public EventHdlr {
public:
    MessageDialogImpl(const Ref<Frame>& parent, const Setup& s) : setup(s) {
        lockRef();
        const UiResources& r = uiResources();
        dialog = StdDialog::create(parent, uiText(s.title), StdDialog::MODAL | StdDialog::CLOSE_BOX);
        if (s.icon != NO_ICON) dialog->set(s.icon);
        dialog->frame()->setBackground(DIALOG_BACKGROUND);
        for (const Line& l : s.lines) dialog->addText(l.text, l.bold ? r.boldFont : r.normalFont, l.colour);
        for (u32 id : s.buttons) dialog->addButton(uiText(id));
        dialog->eventNode()->add(Ref<EventHdlr>(this));
        // Enter answers a dialog that has only one answer, wherever the focus is.
        dialog->frame()->content()->comp()->eventNode()->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    ~MessageDialogImpl() override { dialog->hide(); }

    void show() {
        dialog->show();
        dialog->frame()->activate();
        if (buttonCount() == 0) dialog->frame()->content()->comp()->requestFocus();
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
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<DialogEv> d = DialogEv::cast(ev)) return press(d->id());
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->id() == KeyEv::PRESSED && (k->code() == Key::ENTER || k->code() == Key::KP_ENTER) &&
                buttonCount() == 1)
                return press(1);
            k->pass();
        }
    }

private:
    size_t buttonCount() const { return setup.buttons.size(); }
    Setup setup;
    Ref<StdDialog> dialog;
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
