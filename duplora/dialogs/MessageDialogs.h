#pragma once
#include "DialogDispatcher.h"
#include "MessageDialog.h"
// The message dialogs of the program, each over parent; their answers go
// through the DialogDispatcher.
void showStartDialog(const Ref<Frame>& parent);
void showWindowServerDialog(const Ref<Frame>& parent);
void showAboutDialog(const Ref<Frame>& parent);
void showCancelCopyDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, bool severalTargets);
void showCancelVerifyDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener);
void showQuitDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, bool offerNewSession);
void showCopyErrorDialog(const Ref<Frame>& parent, u32 code, u32 sourceType, u32 targetType);
void showCopyProblemsDialog(const Ref<Frame>& parent);
void showCopyFinishedDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener);
void showSnapshotVerifyDialog(const Ref<Frame>& parent, u32 targetType);
void showReadLockFailedDialog(const Ref<Frame>& parent, const Ref<String>& letters, bool leanNote, u32 sourceType,
                              u32 targetType);
void showWriteLockFailedDialog(const Ref<Frame>& parent, const Ref<String>& letters);
void showAreaErrorDialog(const Ref<Frame>& parent);
void showNoSourceDriveDialog(const Ref<Frame>& parent);
void showNoTargetDriveDialog(const Ref<Frame>& parent);
void showNoSourcePartitionDialog(const Ref<Frame>& parent);
void showNoTargetPartitionDialog(const Ref<Frame>& parent);
void showSameDriveDialog(const Ref<Frame>& parent);
void showImageTargetErrorDialog(const Ref<Frame>& parent, u32 code);
void showDriveTooLargeDialog(const Ref<Frame>& parent);
// Booted, a volume of the image page that cannot take part: stateTwo for a
// volume whose file system state is 2 (else 1), onTargetPage for the page
// that stores images (else the one that reads them).
void showImageDriveDialog(const Ref<Frame>& parent, bool stateTwo, bool onTargetPage);
void showBlockMismatchDialog(const Ref<Frame>& parent);
void showResizeImpossibleDialog(const Ref<Frame>& parent);
