// The road of one copy in the window: confirmation, volume locks, start,
#include "duplora/dialogs/StyledLabel.h"
// the once-a-second progress, pause, resume, abort and the end dialogs.
#include "DuploraApp.h"
#include "RunInThread.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/CopyReportDialogs.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/i18n/TextIds.h"
#include "duplora/screens/StepOverview.h"
#include "duplora/screens/WizardFrame.h"
#include "partition/Partition.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"

namespace {
bool isOn(const Ref<OptionStore>& store, u32 option) { return store->getNumber(option) != 0; }

// The shift keeps whole KB and drops the rest: 1048576 bytes become 1024, while 1000 bytes would
// show as 0 KB.
Ref<String> bufferText(u32 bytes) { return formatGrouped(bytes >> 10)->concat(" KB"); }
}

// Copies the choices from the option store and the worker into one CopyConfirmation and hands that
// to the dialog. Nothing is locked or started here, and a later change of an option does not reach
// the numbers already copied.
void DuploraApp::confirmCopy() {
    CopyConfirmation c;
    c.sourceType = u32(store->getNumber(Opt::SrcType));
    c.targetType = u32(store->getNumber(Opt::DstType));
    Ref<Disk> source = worker->sourceDevice();
    c.sourceDrive = source ? DplHW::indexOfDrive(source) : 0;
    c.sourcePartition = u32(worker->sourcePartition());
    c.sourceArea = isOn(store, Opt::SrcArea);
    c.sourceAreaStart = u64(store->getNumber(Opt::SrcAreaStart));
    c.sourceAreaEnd = u64(store->getNumber(Opt::SrcAreaEnd));
    for (const Ref<Disk>& d : worker->targetDevices()) c.targetDrives.push_back(DplHW::indexOfDrive(d));
    c.targetPartitions = worker->targetPartitions();
    c.targetCount = u32(c.targetDrives.size());
    // Both lists may be empty, so the first element is read after a test: a missing drive becomes
    // 0, a missing partition NO_PARTITION.
    c.firstTargetDrive = c.targetDrives.empty() ? 0 : c.targetDrives[0];
    c.firstTargetPartition = c.targetPartitions.empty() ? CopyConfirmation::NO_PARTITION : c.targetPartitions[0];
    c.targetArea = isOn(store, Opt::DstArea);
    c.targetAreaStart = u64(store->getNumber(Opt::DstAreaStart));
    c.targetAreaEnd = u64(store->getNumber(Opt::DstAreaEnd));
    c.sourceImageName = store->getString(Opt::SrcImageName);
    c.targetImageName = store->getString(Opt::DstImageName);
    c.chosenImage = wizard ? wizard->chosenSourceImage() : nullptr;
    c.resizeAccepted = resizeChosen;
    showCopyConfirmDialog(frame, Ref<DialogListener>(this), c);
}

// The road forks here. Hosted on Windows with at least one lock check wanted, the copy goes
// through w32PrepareCopy and starts from its finish handler; otherwise startCopy runs at once. The
// fork is taken before image types drop their checks, so an image-to-image request still passes
// through the lock thread, with both checks false.
void DuploraApp::dialogStartCopy(bool checkReadLock, bool checkWriteLock) {
    StdIO::out()->str("copy start requested, tick = ").dec().num(tickCount()).endl();
    StdIO::out()->str("dialogStartCopy checkReadLock = ").num(u64(checkReadLock)).endl();
    StdIO::out()->str("dialogStartCopy checkWriteLock = ").num(u64(checkWriteLock)).endl();
    // Takes back the mark that answerCopyProblems sets when the targets of an earlier copy were
    // cleared.
    wiped = false;
    if (isHostedOnWindows() && (checkReadLock || checkWriteLock)) {
        if (store->getNumber(Opt::DstType) == IMAGE_TYPE) checkWriteLock = false;
        if (store->getNumber(Opt::SrcType) == IMAGE_TYPE) checkReadLock = false;
        w32PrepareCopy(checkReadLock, checkWriteLock);
        return;
    }
    startCopy();
}

void DuploraApp::w32PrepareCopy(bool checkReadLock, bool checkWriteLock) {
    StdIO::out()->str("DuploraApp::w32PrepareCopy : ").endl();
    // Drops the check for an image side whatever the caller passed, because these two flags become
    // the worker's lock requests below.
    if (store->getNumber(Opt::SrcType) == IMAGE_TYPE) checkReadLock = false;
    if (store->getNumber(Opt::DstType) == IMAGE_TYPE) checkWriteLock = false;
    const UiResources& r = uiResources();
    lockWaitDialog = Dialog::create(frame, uiText(Txt::LockingVolumesTitle), Dialog::MODAL | Dialog::CENTRED);
    lockWaitDialog->frame()->setBackground(0xFFFFE1);
    Ref<Comp> body = lockWaitDialog->content()->comp();
    body->setLayout(VLayout::create());
    body->setInsets(16, 12, 16, 12);
    lockWaitLines = {styledLabel(uiText(Txt::DuploraLockingVolumes), r.normalFont, 0x000000),
                     styledLabel(uiText(Txt::LockingPleaseWait), r.normalFont, 0x000000)};
    for (const Ref<ContainerInt>& l : lockWaitLines) body->add(l);
    lockWaitDialog->show();
    if (!isOn(store, Opt::VolumesUsable) && store->getNumber(Opt::SrcType) == DRIVE_TYPE) {
        Ref<Disk> source = worker->sourceDevice();
        if (source && source->w32HasLetterVolume())
            for (u32 i = 0; i < DplHW::getW32logDiskCount(); ++i) {
                Ref<Disk> v = DplHW::w32logDiskAt(i);
                if (v && v->w32HasDriveLetter() && v->w32GetFileSystemName() &&
                    v->w32GetFileSystemName()->str() == "FAT32") {
                    store->setNumber(Opt::VolumesUsable, 1);
                    break;
                }
            }
    }
    // lockVolumes takes no arguments, so the requests must be in the worker before the thread
    // starts. The wait dialog is shown by then, and the finish handler hides it.
    worker->setLockRequests(checkReadLock, checkWriteLock);
    runInThread(Ref<DuploraApp>(this), &DuploraApp::appletW32PrepareCopy, &DuploraApp::appletW32PrepareCopyFinished);
}

void DuploraApp::appletW32PrepareCopy() {
    StdIO::out()->str("DuploraApp::appletW32PrepareCopy : ").endl();
    worker->lockVolumes();
}

// Takes the first way that fits: all locks acquired starts the copy, then write failures are
// shown, then read failures. If both sides failed, just the write dialog appears, because its
// return ends the method.
void DuploraApp::appletW32PrepareCopyFinished() {
    StdIO::out()->str("DuploraApp::appletW32PrepareCopyFinished : ").endl();
    if (lockWaitDialog) lockWaitDialog->hide();
    if (worker->allLocksAcquired()) return startCopy();
    Ref<String> writeFailures = worker->writeLockFailures();
    if (writeFailures && writeFailures->length() > 0) return showWriteLockFailedDialog(frame, writeFailures);
    Ref<String> readFailures = worker->readLockFailures();
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    if (readFailures && readFailures->length() > 0)
        showReadLockFailedDialog(frame, readFailures, isOn(store, Opt::LeanCopy) && t != IMAGE_TYPE, s, t);
}

// With a shadow copy as source and Verify on, this call shows a dialog, switches Verify off and
// returns without copying. A further call then passes the test and reaches the start.
void DuploraApp::startCopy() {
    if (worker->sourceIsShadowCopy() && isOn(store, Opt::Verify)) {
        showSnapshotVerifyDialog(frame, u32(store->getNumber(Opt::DstType)));
        store->setNumber(Opt::Verify, 0);
        return;
    }
    wizard->setProgressPercent(0);
    bool animation = isOn(store, Opt::Animation);
    setLogoAnimation(animation);
    wizard->setAnimationEnabled(animation);
    resetCopyScreen();
    worker->markStart();
    // fillReport measures the run from this tick; continueCopy and abortCopy move it forward by
    // the length of the pause.
    copyStartTick = tickCount();
    firstTickLogged = false;
    wizard->copyStarted();
    wizard->setStatusText(String::create(""));
    // Both tickers are set going before the worker. The hasTask test in watchCopyEnd covers the
    // time in which there is no task yet.
    ticker->start();
    endWatch->start();
    worker->startCopy();
}

void DuploraApp::resetCopyScreen() {
    // Blanks rows 2 to 7 so that no figures of an earlier copy remain. Row 1 is written at once,
    // as the buffer size needs no running copy.
    for (u32 row = 2; row < 8; ++row) wizard->clearProgressRow(row);
    wizard->clearProgressPercent();
    wizard->setProgressText(1, bufferText(worker->bufferSize()));
}

// Refreshes the progress rows: 0 sectors copied, 1 buffer, 2 read errors, 3 write errors, 4
// elapsed time, 5 remaining time, 6 rate, 7 verify errors. onTick calls it once a second and
// endCopy once more, so that the last figures stay on the screen.
void DuploraApp::onProgressTick() {
    worker->updateProgress();
    wizard->setProgressNumber(0, worker->sectorsCopied());
    wizard->setProgressText(1, bufferText(worker->bufferSize()));
    wizard->setProgressNumber(2, worker->readErrors());
    wizard->setProgressNumber(3, worker->totalWriteErrors());
    wizard->setProgressNumber(7, worker->totalVerifyErrors());
    wizard->setProgressPercent(worker->percentDone());
    wizard->setProgressText(6, formatRate(u32(worker->rateKBs())));
    wizard->setProgressText(4, formatClock(worker->elapsedSeconds()));
    u64 remaining = worker->remainingSeconds();
    // All ones, in 64 or 32 bits, is no time to show; row 5 then keeps the text it had.
    if (remaining != ALL_ONES64 && remaining != ALL_ONES32) wizard->setProgressText(5, formatClock(remaining));
    wizard->setStatusText(worker->statusText());
}

void DuploraApp::onTick() {
    onProgressTick();
    if (!firstTickLogged) StdIO::out()->str("first progress tick, tick = ").dec().num(tickCount()).endl();
    firstTickLogged = true;
    report->sourceType = u32(store->getNumber(Opt::SrcType));
    report->targetType = u32(store->getNumber(Opt::DstType));
    // The order of the tests matters: 0x80000005 is also greater than 0, so bit 31 must be looked
    // at first, or a final failure would be treated as a pause. isFinished is asked last, when the
    // code was 0.
    u32 code = worker->taskErrorCode();
    // A code with bit 31 set is a task that failed for good (its set-up, say):
    // it may never say it finished, so the copy ends here.
    if (code & 0x80000000u) return endCopy(code);
    if (code > 0) {
        // Stopping the ticker keeps the same error from opening a new dialog every second, and it
        // silences watchCopyEnd, which tests the ticker. pauseTick marks where the pause begins,
        // so that continueCopy or abortCopy can take it out of the elapsed time.
        ticker->stop();
        pauseTick = tickCount();
        wizard->pauseAnimation();
        showCopyErrorDialog(frame, code, report->sourceType, report->targetType);
        return;
    }
    if (worker->isFinished()) endCopy(0);
}

// Polled every 100 ms, so a finished copy is noticed after about a tenth of a second instead of up
// to a whole one. The decision is left to onTick, whose endCopy stops both tickers.
void DuploraApp::watchCopyEnd() {
    // a paused copy waits for its answer; errors wait for the tick
    if (ticker->isRunning() && worker->hasTask() && worker->isFinished()) onTick();
}

// Called with a final error code, or with 0 for a task that finished. The report must be filled
// before copyEnded runs, since that reads the error counts from it.
void DuploraApp::endCopy(u32 errorCode) {
    StdIO::out()->str("copy ended, tick = ").dec().num(tickCount()).endl();
    onProgressTick();
    wizard->copyStopped();
    ticker->stop();
    endWatch->stop();
    wizard->setStatusText(uiText(Txt::CopyEnded));
    fillReport();
    // Asks again for an error set after onTick read its code: onTick saw 0, then the task failed
    // and finished, and isFinished brought the flow here.
    if (errorCode == 0) errorCode = worker->taskErrorCode();
    if (errorCode != 0) {
        // Turns a plain code such as 5 into 0x80000005, the form onTick takes for a final failure;
        // a code that has the bit already stays as it is.
        showCopyErrorDialog(frame, errorCode | 0x80000000u, report->sourceType, report->targetType);
        return;
    }
    copyEnded();
}

void DuploraApp::fillReport() {
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    u64 ticksPerSecond = Sys::info(Sys::INFO_TICKS_PER_SECOND);
    // Pauses are already out of this difference, because copyStartTick was moved past them. The
    // division drops part seconds, and a tick rate of 0 gives 0 seconds instead of a division by
    // zero.
    u64 ticks = tickCount() - copyStartTick;
    report->elapsedSeconds = u32(ticksPerSecond ? ticks / ticksPerSecond : 0);
    std::vector<Ref<Disk>> targets = worker->targetDevices();
    report->targetCount = u32(targets.size());
    report->severalTargets = worker->hasSeveralTargets();
    report->verifyEnabled = worker->verifyEnabled();
    report->verifyPassDone = worker->verifyPassDone();
    report->copyPassDone = worker->copyPassDone();
    report->bootFixSkipped = 1;
    report->bootFixCustom = 1;
    report->diskIdUnchanged = !diskIdChanged;
    report->readErrors = worker->readErrors();
    report->writeErrors = worker->totalWriteErrors();
    report->verifyErrors = worker->totalVerifyErrors();
    report->sectorsWritten = 0;
    // assign gives the lists one zero per target, which makes the indexing in the loop below valid
    // and removes the counts of an earlier copy.
    report->targetWriteErrors.assign(report->targetCount, 0);
    report->targetVerifyErrors.assign(report->targetCount, 0);
    report->targetSectorsWritten.assign(report->targetCount, 0);
    report->targetFailed.assign(report->targetCount, 0);
    // answerCopyProblems fills this list afterwards, so fillReport has to run before it, not
    // after.
    report->clearedTargets.clear();
    for (u32 i = 0; i < report->targetCount; ++i) {
        report->sectorsWritten += worker->sectorsWritten(i);
        report->targetWriteErrors[i] = worker->writeErrors(i);
        report->targetVerifyErrors[i] = worker->verifyErrors(i);
        report->targetSectorsWritten[i] = worker->sectorsWritten(i);
        report->targetFailed[i] = worker->targetFailed(i);
    }
    report->sectorsWrittenForSize = report->sectorsWritten;
    report->sourceImageName = s == IMAGE_TYPE ? stripImageExtension(store->getString(Opt::SrcImageName)) : nullptr;
    report->targetImageName = t == IMAGE_TYPE ? stripImageExtension(store->getString(Opt::DstImageName)) : nullptr;
    Ref<Disk> source = worker->sourceDevice();
    report->sourceDevice = source;
    u32 index = source ? DplHW::indexOfDrive(source) : 0;
    s32 part = s32(worker->sourcePartition());
    report->sourceCaption = nullptr;
    report->sourcePartCaption = nullptr;
    if (source) {
        // On Windows a source that is no whole drive and has partition number -1 is captioned by
        // its physical disk, if it has one; the volume itself goes into sourcePartCaption.
        Ref<Disk> shown = source;
        if (isHostedOnWindows() && s != DRIVE_TYPE && part == -1 && source->w32GetPhysicalDisk())
            shown = source->w32GetPhysicalDisk();
        report->sourceCaption = describeDriveCaption(shown, DplHW::indexOfDrive(shown));
        if (s != DRIVE_TYPE) {
            // Otherwise the partition is searched by its number, not by its position in the table.
            // Empty slots are skipped, and without a match the caption stays null.
            if (isHostedOnWindows() && part == -1) report->sourcePartCaption = describeVolume(source);
            else
                for (u32 i = 0; i < source->partitionCount(); ++i)
                    if (Ref<Partition> p = source->getPartition(i))
                        if (s32(p->number()) == part)
                            report->sourcePartCaption = describePartitionCaption(p, u32(part));
        }
    }
    (void)index;
    report->targetDrives = worker->targetDrives();
    report->targetPartitions = t != DRIVE_TYPE ? worker->targetPartitions() : std::vector<u32>{};
    report->sourceAreaText = isOn(store, Opt::SrcArea) ? areaText(Opt::SrcAreaStart, Opt::SrcAreaEnd, source) : nullptr;
    report->targetAreaText = isOn(store, Opt::DstArea) && !targets.empty()
                                 ? areaText(Opt::DstAreaStart, Opt::DstAreaEnd, targets[0])
                                 : nullptr;
}

// Both ends belong to the area, hence the added 1: 100 to 299 is 200 blocks, or 102400 bytes at
// 512 each. An end before the start counts as 0 blocks, which avoids an unsigned wrap, and without
// a device 512 is the block size.
Ref<String> DuploraApp::areaText(u32 startOption, u32 endOption, const Ref<BlockDev>& device) {
    u64 start = store->getNumber(startOption), end = store->getNumber(endOption);
    u32 blockSize = device ? device->blockSize() : 512;
    u64 blocks = end >= start ? end - start + 1 : 0;
    std::string text = std::to_string(start) + " " + uiText(Txt::RangeTo)->str() + " " + std::to_string(end) + " (" +
                       formatSizeMB(blocks, blockSize)->str() + " MB) ";
    return String::create(text);
}

void DuploraApp::continueCopy() {
    // Moves the start past the pause. Started at tick 1000, paused at 5000 and resumed at 8000,
    // the start becomes 4000; an end at 10000 then counts 6000 ticks, the time really spent
    // copying.
    copyStartTick += tickCount() - pauseTick;
    wizard->resumeAnimation();
    ticker->start();
    worker->resumeTask();
}

// Shows no end dialog itself. The ticker must run again, because the end of the aborted task is
// picked up by onTick or by watchCopyEnd, which does nothing while the ticker stands still.
void DuploraApp::abortCopy() {
    copyStartTick += tickCount() - pauseTick;
    wizard->resumeAnimation();
    ticker->start();
    worker->abortTask();
}

void DuploraApp::answerCancel(bool goOn) {
    if (goOn) continueCopy();
    else abortCopy();
}

void DuploraApp::copyEnded() {
    // Verify errors do not count here, but a copy pass that was not completed does, even with no
    // read or write error. An image target skips the question and goes straight to copyFinished.
    bool problems = report->readErrors > 0 || report->writeErrors > 0 || !worker->copyPassDone();
    if (problems && store->getNumber(Opt::DstType) != IMAGE_TYPE) showCopyProblemsDialog(frame);
    else copyFinished();
}

void DuploraApp::copyFinished() {
    if (store->getNumber(Opt::DstType) == IMAGE_TYPE) showCopyStatus();
    else showCopyFinishedDialog(frame, Ref<DialogListener>(this));
}

// Without a wipe the flow ends as after a good copy. With one, the result of the clearing goes
// into the report that fillReport prepared.
void DuploraApp::answerCopyProblems(bool wipe) {
    if (!wipe) return copyFinished();
    wiped = true;
    report->clearedTargets = worker->clearDiskStructures();
    mbrHelperStep(false, true);
}

void DuploraApp::statusLineText() {
    auto onOff = [this](u32 option) { return uiText(isOn(store, option) ? Txt::On : Txt::Off)->str(); };
    std::string line = "Brisk=" + onOff(Opt::BriskCopy);
    line += "  |  Gentle=" + onOff(Opt::GentleRead);
    line += "  |  " + uiText(Txt::Verify)->str() + "=" + onOff(Opt::Verify);
    // The Lean entry depends on the types: an image target shows SkipUnused, a copy between
    // devices shows LeanCopy, and an image source with a device target gets no entry.
    if (store->getNumber(Opt::DstType) == IMAGE_TYPE) line += "  |  Lean=" + onOff(Opt::SkipUnused);
    else if (store->getNumber(Opt::SrcType) != IMAGE_TYPE) line += "  |  Lean=" + onOff(Opt::LeanCopy);
    overview->setOptions(String::create(line));
}
