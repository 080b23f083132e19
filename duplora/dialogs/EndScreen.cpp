#include "EndScreen.h"
#include "duplora/core/Resources.h"
#include "duplora/core/TextLine.h"
#include "duplora/core/UiResources.h"
#include "platform/inputsvc/KeyCodes.h"
#include "platform/layouts/BoxLayout.h"
#include "platform/system/Sys.h"
#include "widgets/Container.h"

namespace {
class EndScreenImpl : public EndScreen, public EventHdlr {
public:
    EndScreenImpl() : panel(Comp::create()) {
        lockRef();
        const UiResources& r = uiResources();
        panel->setFill(true, true);
        panel->setLayout(VLayout::create());
        panel->setGaps(4, 4);
        panel->add(TextLine::create(uiText(95), r.largeFont, 0xFFFFFF));
        panel->add(TextLine::create(String::create(""), r.boldFont, 0xFFFFFF));
        panel->add(TextLine::create(uiText(96), r.boldFont, 0xFFFFFF));
        panel->add(Spacer::create(Dim(1, 2)));
        panel->add(TextLine::create(uiText(97), r.boldFont, 0xFFFFFF));
        panel->add(Spacer::create(Dim(1, 2)));
        panel->eventNode()->add(Ref<EventHdlr>(this));
        panel->setFocusable(true);
        unlockRef();
    }
    Ref<Comp> comp() override { return panel; }
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<KeyEv> k = KeyEv::cast(ev);
        if (!k || k->id() != KeyEv::PRESSED) return;
        bool ctrl = (k->modifiers() & KeyMod::CTRL) != 0, alt = (k->modifiers() & KeyMod::ALT) != 0;
        if (ctrl && alt && (k->code() == Key::DELETE || k->code() == Key::KP_PERIOD)) Sys::command(Sys::CMD_EXIT, 0);
    }

private:
    Ref<Comp> panel;
};
}

Ref<EndScreen> EndScreen::create() { return Ref<EndScreen>(new EndScreenImpl()); }
