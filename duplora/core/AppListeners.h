#pragma once
#include "copycore/source/AreaInfo.h"
#include "platform/system/Object.h"
// The small interfaces through which the screens, the dialogs and the ticker
// call back into the application; each caller holds only the one it needs.

// The wizard frame's buttons and keys.
class WizardListener : public virtual Object {
public:
    virtual void next() = 0;
    virtual void back() = 0;
    virtual void startRequest() = 0;
    virtual void cancelRequest() = 0;
    virtual void quitRequest() = 0;
};

// The once-a-second check of a running copy.
class TickListener : public virtual Object {
public:
    virtual void onTick() = 0;
};

// Answers of the message dialogs.
class DialogListener : public virtual Object {
public:
    virtual void dialogStartCopy(bool checkReadLock, bool checkWriteLock) = 0;
    virtual void abortCopy() = 0;
    virtual void continueCopy() = 0;
    virtual void abortVerify() = 0;
    virtual void continueVerify() = 0;
    virtual void showCopyStatusReport() = 0;
    virtual void newSession() = 0;
    virtual void endSession() = 0;
    virtual void copyFinished() = 0;
    virtual void removeMediaAndFinish() = 0;
    virtual void mbrHelperStep(bool showOptions, bool declined) = 0;
};

// The screens that move on once the drive scan has finished.
class BackListener : public virtual Object {
public:
    virtual void nextNoWait() = 0;
};

// The choice of one partition of an image (-1: none).
class PartitionChoiceListener : public virtual Object {
public:
    virtual void partitionChosen(s32 element, const AreaInfo& area) = 0;
};

// The application's own operations that dialog answers lead to.
class AppActions : public virtual Object {
public:
    virtual void answerCancel(bool goOn) = 0;
    virtual void answerCopyProblems(bool wipe) = 0;
    virtual void copyEnded() = 0;
    virtual void startCopy() = 0;
    virtual void showCopyStatus() = 0;
    virtual void setLogoAnimation(bool on) = 0;
};
