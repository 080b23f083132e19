#pragma once
#include "duplora/core/AppListeners.h"
// The members of the message-dialog family whose answers lead somewhere;
// every other dialog is Plain and its answer changes nothing.
enum class DialogKind {
    Plain,
    CopyConfirm,
    CancelCopy,
    CopyStatusReport,
    Quit,
    CancelVerify,
    ReadLockFailed,
    WriteLockFailed,
    SnapshotVerify,
    CopyFinished,
    About,
    CopyError,
    CopyProblems,
    MbrHelperResult,
    WindowServer,
};

// Delivers every answer of a message dialog (button number from 1; 0 for the
// close box or Esc) to the application: to the listener the dialog kept, or
// to the one the application registered.
class DialogDispatcher : public virtual Object {
public:
    static Ref<DialogDispatcher> instance();
    virtual void setApplication(const Ref<DialogListener>& listener, const Ref<AppActions>& actions) = 0;
    // The header logo's animation, which the about dialog runs while shown.
    virtual void setLogoAnimation(bool on) = 0;
    // flag: the quit dialog's start-over choice; code: the copy error's code.
    virtual void answer(DialogKind kind, u32 button, const Ref<DialogListener>& kept, bool flag, u32 code) = 0;
};
