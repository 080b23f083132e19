/*
 * Builds the message dialogs a user meets around a copy, from the start hints to lock failures,
 * and hands them to MessageDialog::open. A show function gathers text lines, puts them into a
 * Setup through plain() or of(), adds a listener, flag or code where the answer needs one, and
 * opens it. Nothing is returned: the pressed button reaches DialogDispatcher later as a number,
 * together with the kind and those extras. Button order is therefore part of the contract with
 * whoever handles the answer. The kind also decides which earlier dialog is closed on opening.
 */
#include "MessageDialogs.h"
#include "duplora/core/OptionIndex.h"
#include "duplora/core/Resources.h"
#include "duplora/i18n/TextIds.h"

namespace {
// Leaves kind at Plain, so MessageDialog::open files the dialog under 0x10000 + title: showing the
// same title again replaces the earlier dialog, while another title leaves it open. Listener, flag
// and code keep their defaults.
MessageDialog::Setup plain(u32 title, u32 icon, std::vector<MessageDialog::Line> lines, std::vector<u32> buttons) {
    MessageDialog::Setup s;
    s.title = title;
    s.icon = icon;
    s.lines = std::move(lines);
    s.buttons = std::move(buttons);
    return s;
}

// For dialogs whose answer must be told apart by kind, or which closeKind must be able to find.
// The slot is then the kind alone, so a second dialog of that kind replaces the first even under a
// different title.
MessageDialog::Setup of(DialogKind kind, u32 title, u32 icon, std::vector<MessageDialog::Line> lines,
                        std::vector<u32> buttons) {
    MessageDialog::Setup s = plain(title, icon, std::move(lines), std::move(buttons));
    s.kind = kind;
    return s;
}

// Takes text that is already a string, such as a settings line or an assembled sentence, where
// textLine would look it up by id. An empty string serves as a spacer between paragraphs.
MessageDialog::Line words(const Ref<String>& text) { return MessageDialog::Line{text, false}; }
}

void showStartDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(Txt::StartTitle, StdDialog::INFORMATION,
                                      {textLine(Txt::StartDuploraCopiesDrives, true), textLine(Txt::StartFourStepsLead),
                                       textLine(Txt::Start1ChooseCopy), textLine(Txt::Start2ChooseSource),
                                       textLine(Txt::Start3ChooseTarget), textLine(Txt::Start4CheckOptions),
                                       words(String::create("")), textLine(Txt::StartPressF1Page)},
                                      {Txt::StartButtonOK}));
}

// Has a kind of its own although it offers one button, so the dispatcher can tell Quit from the OK
// of a plain notice.
void showWindowServerDialog(const Ref<Frame>& parent) {
    MessageDialog::open(
        parent, of(DialogKind::WindowServer, Txt::WindowServerTitle, StdDialog::INFORMATION,
                   {textLine(Txt::WindowServerAnotherWindowServer), textLine(Txt::WindowServerPleaseUseDuplora)},
                   {Txt::WindowServerButtonQuit}));
}

// Composes the text from numbered settings lines, so its length depends on which of them exist. A
// missing line is null, and both lambdas test for that before anything is dereferenced.
void showAboutDialog(const Ref<Frame>& parent) {
    std::vector<MessageDialog::Line> lines;
    auto present = [](u32 n) { return settingsLine(n) != nullptr; };
    auto filled = [](u32 n) { return settingsLine(n) && settingsLine(n)->length() > 0; };
    if (present(10)) lines.push_back({settingsLine(10), true});
    for (u32 n : {11u, 12u, 13u, 15u})
        if (n == 13 ? filled(n) : present(n)) lines.push_back(words(settingsLine(n)));
    bool block = false;
    for (u32 n = 4; n <= 9; ++n) block = block || filled(n);
    if (block) {
        lines.push_back(words(String::create("")));
        if (filled(4)) lines.push_back({settingsLine(4), true});
        for (u32 n = 5; n <= 9; ++n)
            if (filled(n)) lines.push_back(words(settingsLine(n)));
    }
    lines.push_back(words(String::create("")));
    if (present(16)) lines.push_back({settingsLine(16), true});
    // Open-ended: runs until the first number without a line. If 17, 18 and 20 exist, 20 is not
    // shown, so these lines must be numbered without gaps.
    for (u32 n = 17; present(n); ++n) lines.push_back(words(settingsLine(n)));
    MessageDialog::open(parent,
                        of(DialogKind::About, Txt::AboutTitle, StdDialog::INFORMATION, lines, {Txt::AboutButtonOK}));
    DialogDispatcher::instance()->setLogoAnimation(true);
}

// Continue is button 1 and Abort is button 2; the close box and Esc give 0, so a handler has three
// outcomes to deal with. severalTargets only changes the wording of the second line.
void showCancelCopyDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, bool severalTargets) {
    MessageDialog::Setup s =
        of(DialogKind::CancelCopy, Txt::CancelCopyTitle, StdDialog::QUESTION,
           {textLine(Txt::CancelCopyCopyPaused),
            textLine(severalTargets ? Txt::CancelCopyIfAbortTargets : Txt::CancelCopyIfAbortTarget)},
           {Txt::CancelCopyButtonContinue, Txt::CancelCopyButtonAbort});
    // The dialog holds this reference in its Setup and passes it to the dispatcher along with the
    // button, so the listener stays alive while the question is open.
    s.kept = listener;
    MessageDialog::open(parent, s);
}

// Same button numbers as the cancel question for copying, but another kind, which is how the
// dispatcher knows which phase is to be aborted.
void showCancelVerifyDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener) {
    MessageDialog::Setup s = of(DialogKind::CancelVerify, Txt::CancelVerifyTitle, StdDialog::QUESTION,
                                {textLine(Txt::CancelVerifyCopyCompleteVerified),
                                 textLine(Txt::CancelVerifyIfAbortCopied), textLine(Txt::CancelVerifyButTheyNot)},
                                {Txt::CancelVerifyButtonContinue, Txt::CancelVerifyButtonAbort});
    s.kept = listener;
    MessageDialog::open(parent, s);
}

void showQuitDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, bool offerNewSession) {
    MessageDialog::Setup s = of(DialogKind::Quit, Txt::QuitTitle, StdDialog::QUESTION,
                                {textLine(Txt::QuitDoReallyWant)}, {Txt::QuitButtonQuit, Txt::QuitButtonCancel});
    s.kept = listener;
    // Changes nothing in the dialog itself; it only travels with the answer to the dispatcher.
    s.flag = offerNewSession;
    MessageDialog::open(parent, s);
}

void showCopyErrorDialog(const Ref<Frame>& parent, u32 code, u32 sourceType, u32 targetType) {
    std::vector<MessageDialog::Line> lines;
    // An image target takes precedence: with images on both sides only the writing line appears.
    // Without an image there is no lead line.
    if (targetType == IMAGE_TYPE) lines.push_back(textLine(Txt::CopyErrorWritingImageFailed));
    else if (sourceType == IMAGE_TYPE) lines.push_back(textLine(Txt::CopyErrorReadingImageFailed));
    // The top bit is ignored when choosing the reason, so 0x80001002 gets the same text as 0x1002.
    // A code not listed here adds no reason line.
    switch (code & 0x7FFFFFFFu) {
    case 0x1000:
        lines.push_back(textLine(Txt::CopyErrorNotEnoughFree));
        lines.push_back(textLine(Txt::CopyErrorFreeSomeSpace));
        break;
    case 0x1001: lines.push_back(textLine(Txt::CopyErrorNotEnoughFree)); break;
    case 0x1002: lines.push_back(textLine(Txt::CopyErrorImageNameExists)); break;
    case 0x1003: lines.push_back(textLine(Txt::CopyErrorRestoreCouldNot)); break;
    case 0x1004: lines.push_back(textLine(Txt::CopyErrorTargetCannotUsed)); break;
    default: break;
    }
    MessageDialog::Setup s = of(DialogKind::CopyError, Txt::CopyErrorTitle, StdDialog::QUESTION, lines,
                                {Txt::CopyErrorButtonContinue, Txt::CopyErrorButtonAbort});
    // The code goes along whole, top bit included, so the handler of the answer sees more than the
    // switch above used.
    s.code = code;
    MessageDialog::open(parent, s);
}

void showCopyProblemsDialog(const Ref<Frame>& parent) {
    // One spacer line, used twice below.
    MessageDialog::Line empty = words(String::create(""));
    MessageDialog::open(
        parent, of(DialogKind::CopyProblems, Txt::CopyProblemsTitle, StdDialog::INFORMATION,
                   {textLine(Txt::CopyProblemsCopyErrorsDid, true), empty, textLine(Txt::CopyProblemsTargetsWroteHold),
                    textLine(Txt::CopyProblemsClearingTheirPartition), textLine(Txt::CopyProblemsNoSystemBoots), empty,
                    textLine(Txt::CopyProblemsClearDiskStructures), textLine(Txt::CopyProblemsOtherwiseTheyStay)},
                   {Txt::CopyProblemsButtonClear, Txt::CopyProblemsButtonKeep}));
}

void showCopyFinishedDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener) {
    // a cancel question still open when the copy ends goes away
    MessageDialog::closeKind(DialogKind::CancelCopy);
    // Both are closed without an answer, so their listeners hear nothing of an abort or a
    // continue. This has to happen here because opening a CopyFinished dialog only replaces one of
    // its own kind.
    MessageDialog::closeKind(DialogKind::CancelVerify);
    MessageDialog::Setup s =
        of(DialogKind::CopyFinished, Txt::CopyFinishedTitle, StdDialog::QUESTION,
           {textLine(Txt::CopyFinishedCopyEnded), textLine(Txt::CopyFinishedDuploraFixBoot),
            textLine(Txt::CopyFinishedCopiedSystemStarts)},
           {Txt::CopyFinishedButtonFix, Txt::CopyFinishedButtonSettings, Txt::CopyFinishedButtonSkip});
    s.kept = listener;
    MessageDialog::open(parent, s);
}

// targetType only selects between two pairs of texts; the kind and the single button stay the
// same.
void showSnapshotVerifyDialog(const Ref<Frame>& parent, u32 targetType) {
    bool image = targetType == IMAGE_TYPE;
    MessageDialog::open(
        parent, of(DialogKind::SnapshotVerify, Txt::SnapshotVerifyTitle, StdDialog::INFORMATION,
                   {textLine(image ? Txt::SnapshotVerifyImageMadeSnapshot : Txt::SnapshotVerifyCopyReadsSnapshot, true),
                    textLine(image ? Txt::SnapshotVerifySourceVerifyOff : Txt::SnapshotVerifyVerifyOff, true)},
                   {Txt::SnapshotVerifyButtonOK}));
}

void showReadLockFailedDialog(const Ref<Frame>& parent, const Ref<String>& letters, bool leanNote, u32,
                              u32 targetType) {
    // A null letters counts as empty. The reference binds to a temporary that lives until the
    // function ends.
    const std::string& l = letters ? letters->str() : std::string();
    std::string head;
    // One character stands for one volume. "CD" takes the plural texts and becomes "C: / D:", with
    // the separator only from the second letter on; "C" takes the singular texts and becomes "C:
    // ". No space is added after the opening text, so it must bring its own.
    if (l.size() > 1) {
        head = uiText(Txt::LockFailedVolumes)->str();
        for (size_t i = 0; i < l.size(); ++i) head += (i ? " / " : "") + std::string(1, l[i]) + ":";
        head += " " + uiText(Txt::LockFailedManyForReading)->str();
    } else {
        head = uiText(Txt::LockFailedVolume)->str() + l + ": " + uiText(Txt::LockFailedOneForReading)->str();
    }
    std::vector<MessageDialog::Line> lines = {
        {String::create(head), true},
        textLine(Txt::LockFailedCloseProgramsUse),
        textLine(Txt::LockFailedTryAgain),
        textLine(leanNote ? Txt::LockFailedUseLeanCopyMiss : Txt::LockFailedCopyingThemUse)};
    // Copying to an image adds a spacer and two more lines of advice; the buttons do not change.
    if (targetType == IMAGE_TYPE) {
        lines.push_back(words(String::create("")));
        lines.push_back(textLine(Txt::LockFailedNoteImage, true));
        lines.push_back(textLine(Txt::LockFailedFilesChangedDuring));
    }
    MessageDialog::open(
        parent, of(DialogKind::ReadLockFailed, Txt::LockFailedTitle, StdDialog::QUESTION, lines,
                   {Txt::LockFailedButtonTryAgain, Txt::LockFailedButtonCopyAnyway, Txt::LockFailedButtonCancel}));
}

// Offers no way to go on without the lock, so Cancel is button 2 here but 3 in the read lock
// dialog. The handlers of the two kinds cannot share button numbers.
void showWriteLockFailedDialog(const Ref<Frame>& parent, const Ref<String>& letters) {
    const std::string& l = letters ? letters->str() : std::string();
    std::string head;
    if (l.size() > 1) {
        head = uiText(Txt::LockFailedVolumes)->str();
        // Each letter brings its own trailing space, so "CD" gives "C: D: " and the closing text
        // follows directly.
        for (char c : l) head += std::string(1, c) + ": ";
        head += uiText(Txt::LockFailedManyForWriting)->str();
    } else {
        head = uiText(Txt::LockFailedVolume)->str() + l + ": " + uiText(Txt::LockFailedOneForWriting)->str();
    }
    MessageDialog::open(
        parent,
        of(DialogKind::WriteLockFailed, Txt::LockFailedTitle, StdDialog::QUESTION,
           {{String::create(head), true}, textLine(Txt::LockFailedCloseProgramsUse), textLine(Txt::LockFailedTryAgain)},
           {Txt::LockFailedButtonTryAgain, Txt::LockFailedButtonCancel}));
}

void showAreaErrorDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent,
                        plain(Txt::AreaErrorTitle, StdDialog::INFORMATION,
                              {textLine(Txt::AreaErrorAreaEnteredNot, true), textLine(Txt::AreaErrorFirstSectorNot),
                               textLine(Txt::AreaErrorBothLieDrive), textLine(Txt::AreaErrorPleaseCorrectValues)},
                              {Txt::AreaErrorButtonOK}));
}

void showNoSourceDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent,
                        plain(Txt::NoSourceDriveTitle, StdDialog::INFORMATION,
                              {textLine(Txt::NoSourceDrivePleaseChooseDrive, true)}, {Txt::NoSourceDriveButtonOK}));
}

void showNoTargetDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent,
                        plain(Txt::NoTargetDriveTitle, StdDialog::INFORMATION,
                              {textLine(Txt::NoTargetDrivePleaseChooseDrive, true)}, {Txt::NoTargetDriveButtonOK}));
}

void showNoSourcePartitionDialog(const Ref<Frame>& parent) {
    MessageDialog::open(
        parent, plain(Txt::NoSourcePartitionTitle, StdDialog::INFORMATION,
                      {textLine(Txt::NoSourcePartitionPleaseChoosePartition, true)}, {Txt::NoSourcePartitionButtonOK}));
}

void showNoTargetPartitionDialog(const Ref<Frame>& parent) {
    MessageDialog::open(
        parent, plain(Txt::NoTargetPartitionTitle, StdDialog::INFORMATION,
                      {textLine(Txt::NoTargetPartitionPleaseChoosePartition, true)}, {Txt::NoTargetPartitionButtonOK}));
}

// Shows the question icon but has a single button, so Enter answers it wherever the focus is.
void showSameDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent,
                        plain(Txt::SameDriveTitle, StdDialog::QUESTION,
                              {textLine(Txt::SameDriveTargetLiesSource), textLine(Txt::SameDrivePleaseChooseAnother)},
                              {Txt::SameDriveButtonOK}));
}

// Adds one reason line to a fixed first line. The code is compared whole, without the masking done
// in showCopyErrorDialog, and is not stored in the Setup. An unlisted code leaves only the first
// line.
void showImageTargetErrorDialog(const Ref<Frame>& parent, u32 code) {
    std::vector<MessageDialog::Line> lines = {textLine(Txt::ImageTargetErrorImageCannotStored)};
    switch (code) {
    case 0x1000:
    case 0x1001: lines.push_back(textLine(Txt::ImageTargetErrorNotEnoughFree)); break;
    case 0x1002: lines.push_back(textLine(Txt::ImageTargetErrorImageNameExists)); break;
    case 0x1003: lines.push_back(textLine(Txt::ImageTargetErrorImageCouldNot)); break;
    case 0x1004: lines.push_back(textLine(Txt::ImageTargetErrorVolumeCannotWritten)); break;
    default: break;
    }
    MessageDialog::open(parent,
                        plain(Txt::ImageTargetErrorTitle, StdDialog::QUESTION, lines, {Txt::ImageTargetErrorButtonOK}));
}

void showDriveTooLargeDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent,
                        plain(Txt::DriveTooLargeTitle, StdDialog::INFORMATION,
                              {textLine(Txt::DriveTooLargeDrives2TB), textLine(Txt::DriveTooLargeCannotCopiedHere)},
                              {Txt::DriveButtonOK}));
}

// stateTwo outranks onTargetPage: when it is set, the page makes no difference and three general
// lines are shown. Otherwise the target page gives four lines and any other page five, the last
// being the note on the file system images need.
void showImageDriveDialog(const Ref<Frame>& parent, bool stateTwo, bool onTargetPage) {
    std::vector<MessageDialog::Line> lines = {textLine(Txt::ImageDriveImagesCannotKept, true)};
    if (!stateTwo) lines.push_back(textLine(onTargetPage ? Txt::ImageDrivePartCopy : Txt::ImageDriveFileSystemCannot));
    lines.push_back(textLine(Txt::ImageDrivePleaseChooseAnother));
    lines.push_back(textLine(Txt::ImageDriveFormatOneFirst));
    if (!stateTwo && !onTargetPage) lines.push_back(textLine(Txt::ImageDriveImagesNeedFAT));
    // The two titles mean two slots, so opening one variant does not close the other.
    MessageDialog::open(parent,
                        plain(stateTwo ? Txt::ImageDriveNotReadableTitle : Txt::ImageDriveNotUsableTitle,
                              stateTwo ? StdDialog::WARNING : StdDialog::INFORMATION, lines, {Txt::DriveButtonOK}));
}

void showBlockMismatchDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent,
                        plain(Txt::BlockMismatchTitle, StdDialog::INFORMATION,
                              {textLine(Txt::BlockMismatchSourceTargetDifferent, true)}, {Txt::BlockMismatchButtonOK}));
}

// With NO_ICON the dialog's constructor skips setting an icon altogether.
void showResizeImpossibleDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(Txt::ResizeImpossibleTitle, MessageDialog::NO_ICON,
                                      {textLine(Txt::ResizeImpossiblePartitionsCannotResized),
                                       textLine(Txt::ResizeImpossibleFitTargets)},
                                      {Txt::ResizeImpossibleButtonOK}));
}
