/*
 * Builds a panel of white labels and spacers stacked vertically, and listens for key presses on
 * it. The panel's event node calls back into the same object, which ends the program on Ctrl+Alt
 * with Delete.
 */
#include "EndScreen.h"
#include "widgets/Spacer.h"
#include "StyledLabel.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/i18n/TextIds.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/system/Sys.h"

namespace {
class EndScreenImpl : public EndScreen, public EventHdlr {
public:
    EndScreenImpl() : panel(Comp::create()) {
        // A temporary Ref to this object is made below while no caller holds one yet. The lock
        // keeps its release from deleting the object during construction.
        lockRef();
        const UiResources& r = uiResources();
        panel->setFill(true, true);
        panel->setLayout(VLayout::create());
        panel->setGaps(4, 4);
        parts = {styledLabel(uiText(Txt::EndDuploraEnded), r.largeFont, 0xFFFFFF),
                 styledLabel(String::create(""), r.boldFont, 0xFFFFFF),
                 styledLabel(uiText(Txt::EndSwitchOffComputer), r.boldFont, 0xFFFFFF),
                 Spacer::create(Dim(1, 2)),
                 styledLabel(uiText(Txt::EndRestartCtrlAlt), r.boldFont, 0xFFFFFF),
                 Spacer::create(Dim(1, 2))};
        for (const Ref<ContainerInt>& p : parts) panel->add(p);
        panel->eventNode()->add(Ref<EventHdlr>(this));
        // Without the focus the panel would not get the key presses that event() waits for.
        panel->setFocusable(true);
        unlockRef();
    }
    Ref<Comp> comp() override { return panel; }
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<KeyEv> k = KeyEv::cast(ev);
        if (!k || k->id() != KeyEv::PRESSED) return;
        bool ctrl = (k->modifiers() & KeyMod::CTRL) != 0, alt = (k->modifiers() & KeyMod::ALT) != 0;
        // The keypad's period key counts as Delete too. Both modifiers must be held, and key
        // releases were filtered out above.
        if (ctrl && alt && (k->code() == Key::DELETE || k->code() == Key::KP_PERIOD)) Sys::command(Sys::CMD_EXIT, 0);
    }

private:
    Ref<Comp> panel;
    std::vector<Ref<ContainerInt>> parts;
};
}

Ref<EndScreen> EndScreen::create() { return Ref<EndScreen>(new EndScreenImpl()); }
