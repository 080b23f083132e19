/*
 * Maps a dialog's kind and the pressed button to one call on the application. The application
 * registers a listener and an actions object, and answer() uses the listener kept by the dialog if
 * there is one, otherwise the registered one. Kinds that act through the actions object ignore the
 * listener. A missing target drops the answer silently.
 */
#include "DialogDispatcher.h"

namespace {
class DialogDispatcherImpl : public DialogDispatcher {
public:
    void setApplication(const Ref<DialogListener>& l, const Ref<AppActions>& a) override {
        listener = l;
        actions = a;
    }
    void setLogoAnimation(bool on) override {
        if (actions) actions->setLogoAnimation(on);
    }
    void answer(DialogKind kind, u32 button, const Ref<DialogListener>& kept, bool flag, u32 code) override {
        Ref<DialogListener> to = kept ? kept : listener;
        switch (kind) {
        case DialogKind::CopyConfirm:
            // Button 2 starts the copy here; other answers, including the close box, do nothing.
            if (button == 2 && to) to->dialogStartCopy(true, true);
            break;
        case DialogKind::CancelCopy:
            if (!to) break;
            // Only button 2 aborts. Closing the question with 0 counts as continuing, so the copy
            // is not left waiting for an answer; the verify question below works alike.
            if (button == 2) to->abortCopy();
            else to->continueCopy();
            break;
        case DialogKind::CancelVerify:
            if (!to) break;
            if (button == 2) to->abortVerify();
            else to->continueVerify();
            break;
        case DialogKind::CopyStatusReport:
            if (!to) break;
            if (button == 1) to->newSession();
            else if (button == 2) to->endSession();
            break;
        case DialogKind::Quit:
            if (!to) break;
            if (button == 1) to->endSession();
            else if (button == 2 && flag) to->newSession();
            break;
        case DialogKind::ReadLockFailed:
            if (!to) break;
            // Both buttons go on with the copy and differ in the first argument. The close box
            // starts nothing.
            if (button == 1) to->dialogStartCopy(true, false);
            else if (button == 2) to->dialogStartCopy(false, false);
            break;
        case DialogKind::WriteLockFailed:
            if (button == 1 && to) to->dialogStartCopy(true, true);
            break;
        case DialogKind::SnapshotVerify:
            if (actions) actions->startCopy();
            break;
        case DialogKind::CopyFinished:
            if (!to) break;
            if (button == 1) to->mbrHelperStep(false, false);
            else if (button == 2) to->mbrHelperStep(true, false);
            else to->mbrHelperStep(false, true);
            break;
        case DialogKind::About:
            if (actions) actions->setLogoAnimation(false);
            break;
        case DialogKind::CopyError:
            if (!actions) break;
            // a code with bit 31 set comes from a task that ended: closing it ends the copy
            if (code & 0x80000000u) actions->copyEnded();
            else actions->answerCancel(button == 1);
            break;
        case DialogKind::CopyProblems:
            if (actions) actions->answerCopyProblems(button == 1);
            break;
        case DialogKind::MbrHelperResult:
            if (actions) actions->showCopyStatus();
            break;
        case DialogKind::WindowServer:
            if (to) to->endSession();
            break;
        case DialogKind::Plain: break;
        }
    }

private:
    Ref<DialogListener> listener;
    Ref<AppActions> actions;
};
}

Ref<DialogDispatcher> DialogDispatcher::instance() {
    // Created on the first call and never deleted, so it stays usable during program exit.
    static Ref<DialogDispatcher>* one = new Ref<DialogDispatcher>(new DialogDispatcherImpl());
    return *one;
}
