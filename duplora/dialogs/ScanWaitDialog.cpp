/*
 * Shows a modal notice while the drive scan runs and carries on with the waiting step once the
 * scan is over. showScanWaitDialog() stores the step and starts a timer; event() asks DplHW at
 * each tick and, when the scan is done, stops the timer, hides the dialog and calls the step. One
 * object serves all callers, so at most one step waits at a time.
 */
#include "ScanWaitDialog.h"
#include "StyledLabel.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/i18n/TextIds.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/WinTimer.h"
#include "widgets/Dialog.h"

namespace {
class ScanWaitDialog : public EventHdlr {
public:
    void open(const Ref<Frame>& parent, const Ref<BackListener>& next) {
        continuation = next;
        // A call while the dialog is up replaces the waiting step and opens nothing new.
        if (dialog && shown) return;
        const UiResources& r = uiResources();
        dialog = Dialog::create(parent, uiText(Txt::ScanWaitScanningDrives), Dialog::MODAL | Dialog::CENTRED);
        dialog->frame()->setBackground(0xFFFFE1);
        Ref<Comp> body = dialog->content()->comp();
        body->setLayout(VLayout::create());
        body->setInsets(16, 12, 16, 12);
        body->setGaps(0, 4);
        lines = {styledLabel(uiText(Txt::ScanWaitDuploraStillLooking), r.normalFont, 0x000000),
                 styledLabel(uiText(Txt::ScanWaitPleaseWaitMoment), r.normalFont, 0x000000)};
        for (const Ref<Label>& l : lines) body->add(l);
        // The timer is kept from one opening to the next, so the handler is attached once.
        if (!timer) {
            timer = WinTimer::create(1000);
            timer->eventNode()->add(Ref<EventHdlr>(this));
        }
        dialog->show();
        shown = true;
        timer->start();
    }
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (!WinTimerEv::cast(ev) || !shown || !DplHW::isScanDone()) return;
        DplHW::driveCount();
        timer->stop();
        shown = false;
        dialog->hide();
        Ref<BackListener> next = continuation;
        // Emptied before the call, as nextNoWait() may open the dialog again and store a new step,
        // which clearing afterwards would lose.
        continuation = nullptr;
        if (next) next->nextNoWait();
    }
    bool isShown() const { return shown; }

private:
    Ref<Dialog> dialog;
    std::vector<Ref<Label>> lines;
    Ref<WinTimer> timer;
    Ref<BackListener> continuation;
    bool shown = false;
};

ScanWaitDialog& handler() {
    // kept to the process end, as the window system's timers are
    static ScanWaitDialog* one = [] {
        ScanWaitDialog* d = new ScanWaitDialog();
        // This count is not given back, so the Refs made from this in open() cannot end the
        // object.
        d->lockRef();
        return d;
    }();
    return *one;
}
}

void showScanWaitDialog(const Ref<Frame>& parent, const Ref<BackListener>& continuation) {
    handler().open(parent, continuation);
}

bool scanWaitShown() { return handler().isShown(); }
