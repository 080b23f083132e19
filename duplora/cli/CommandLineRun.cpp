// The command line's copy run: scan, resolution, locks, copy with progress,
// release and summary.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include "CommandLineRunnerImpl.h"
#include "Console.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Resources.h"
#include "duplora/worker/MbrHelperWorker.h"
#include "platform/logwriter/FileLog.h"
#include "platform/sysint/RTC.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"
#include "platform/winbridge/W32FileSys.h"
#include "duplora/i18n/TextIds.h"

namespace {
Ref<String> letterLine(const Ref<String>& letters) {
    std::string out;
    for (u32 i = 0; letters && i < letters->length(); ++i) {
        if (i) out += ", ";
        out += letters->charAt(i);
        out += ':';
    }
    return String::create(out);
}

bool endRequested() { return Sys::command(Sys::CMD_END_REQUESTED) != 0; }

std::string twoDigits(u32 v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A new image's name with the date and time: NAME-YYYYMMDDhhmmss.img.
Ref<String> stampedImageName(const Ref<String>& name) {
    DateTime t = RTC::create()->now();
    std::string stamp = twoDigits(t.year) + twoDigits(t.month) + twoDigits(t.day) + twoDigits(t.hour) +
                        twoDigits(t.minute) + twoDigits(t.second);
    return stripImageExtension(name)->concat("-")->concat(stamp.c_str())->concat(".img");
}

// The volume letter an image comes from (a restore) or goes to (a backup);
// 0 for a copy without an image.
char imageVolumeLetter(const Ref<OptionStore>& store) {
    Ref<String> letter;
    if (store->getNumber(Opt::SrcType) == IMAGE_TYPE) letter = store->getString(Opt::SrcLetter);
    else if (store->getNumber(Opt::DstType) == IMAGE_TYPE) letter = store->getString(Opt::DstLetter);
    return letter && !letter->isEmpty() ? char(letter->charAt(0) & ~0x20) : 0;
}

// Where a volume keeps its images: "I:\Duplora Images", and the folder on
// this system when the volume is one.
Ref<String> imageFolderOf(char letter) {
    std::string folder = ImagingCopyTask::imageFolderName()->str();
    std::string text = std::string(1, letter) + ":\\" + folder;
    std::string root = W32FileSys::volumeRoot(letter);
    if (!root.empty()) text += " (" + root + "/" + folder + ")";
    return String::create(text);
}

// A volume as the summary names it: its label and file system, or the file
// system alone.
Ref<String> volumeName(const AreaInfo& area) {
    Ref<String> fs = area.fileSystem ? area.fileSystem : String::create("");
    if (!area.label || area.label->isEmpty()) return fs;
    return area.label->concat(" (")->concat(fs)->concat(")");
}
}

u32 CommandLineRunnerImpl::lockError(u32 textId, const Ref<String>& letters, const Ref<String>& drives) {
    printError(uiText(textId));
    // what is in use is always named: its letters, or the drive that has none
    Ref<String> line = letterLine(letters);
    if (drives && !drives->isEmpty()) line = line->isEmpty() ? drives : line->concat(", ")->concat(drives);
    consolePrinter()->str(line).endl();
    // What was locked before the failure is given back at once.
    worker->releaseVolumes();
    DplHW::stopHostAdmin();
    return ExitStatus::LOCK;
}

u32 CommandLineRunnerImpl::resolveSelection() {
    if (!worker->resolveSource()) return usageError(uiText(Txt::SourceNotFound)), ExitStatus::RESOLVE;
    if (!worker->resolveTargets()) return usageError(uiText(Txt::TargetNotFound)), ExitStatus::RESOLVE;
    return ExitStatus::CONTINUE;
}

u32 CommandLineRunnerImpl::checkImageFolder() {
    char letter = imageVolumeLetter(store);
    std::string root;
    if (!letter || !isHostedOnWindows() ||
        W32FileSys::volumeKind(letter, nullptr, &root) != W32FileSys::VOLUME_DIRECTORY)
        return ExitStatus::CONTINUE;
    struct stat st;
    if (stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ExitStatus::CONTINUE;
    // Found out only when the engine tried it, the copy would start for nothing.
    printError(
        fillIn(uiText(Txt::VolumeFolderMissing), {String::create(std::string(1, letter)), String::create(root)}));
    DplHW::stopHostAdmin();
    return ExitStatus::RESOLVE;
}

void CommandLineRunnerImpl::listSourceImages() {
    Ref<CharPrinter> con = consolePrinter();
    char letter = imageVolumeLetter(store);
    if (letter) con->str(uiText(Txt::LookedInLabel)).str(imageFolderOf(letter)).endl();
    std::string names;
    for (const Ref<String>& n : worker->sourceImageNames()) names += (names.empty() ? "" : ", ") + n->str();
    con->str(uiText(Txt::ImagesThereLabel)).str(names.empty() ? uiText(Txt::NoImagesThere)->str() : names).endl();
}

void CommandLineRunnerImpl::sayTargetUnusable() {
    std::vector<Ref<Disk>> targets = worker->targetDevices();
    std::vector<u64> capacities = worker->targetCapacities();
    bool said = false;
    for (u32 t = 0; t < targets.size(); ++t) {
        u64 needed = worker->neededSectors(t);
        if (!needed || !targets[t]) continue;
        u32 bs = targets[t]->blockSize();
        u64 has = t < capacities.size() ? capacities[t] : targets[t]->blockCount();
        printError(fillIn(uiText(Txt::TargetTooSmall), {formatSizeMB(needed, bs), formatSizeMB(has, bs)}));
        said = true;
    }
    if (!said) printError(uiText(Txt::TargetUnusable));
}

u32 CommandLineRunnerImpl::copyStatus(bool aborted) {
    if (aborted) return ExitStatus::ABORTED;
    bool verify = store->getNumber(Opt::Verify) != 0;
    if (worker->taskErrorCode() || worker->readErrors() || worker->totalWriteErrors() || !worker->copyPassDone())
        return ExitStatus::COPY;
    if (verify && (worker->totalVerifyErrors() || !worker->verifyPassDone())) return ExitStatus::COPY;
    return ExitStatus::OK;
}

u32 CommandLineRunnerImpl::runCopy() {
    u32 status = scanDrives();
    if (status != ExitStatus::CONTINUE) return status;
    registerOptionNames(store);
    worker = CopyWorker::create();
    worker->setOptionStore(store);
    u32 target = u32(store->getNumber(Opt::DstType));
    if ((status = resolveSelection()) != ExitStatus::CONTINUE) return status;
    if ((status = checkImageFolder()) != ExitStatus::CONTINUE) return status;
    if ((status = checkSelection()) != ExitStatus::CONTINUE) return status;
    if ((status = lockForCopy()) != ExitStatus::CONTINUE) return status;

    Ref<CharPrinter> con = consolePrinter();
    con->str(uiText(Txt::StartingCopy)).endl().flush();
    if (worker->sourceIsShadowCopy() && store->getNumber(Opt::Verify) != 0) {
        con->str(uiText(Txt::SnapshotNoVerify)).endl();
        store->setNumber(Opt::Verify, 0);
    }
    noteWholeCopies();
    worker->startCopy();
    worker->markStart();
    bool aborted = followCopy();

    // Boot fixes for drive and volume targets, also after a failed or aborted
    // copy: the target must not keep the source's disk signature. Its volumes
    // are only edited when the copy went through.
    if (target != IMAGE_TYPE && worker->targetWritten()) {
        con->endl();
        MbrHelperOptions fixes = fixedBootRecordOptions();
        fixes.volumesIncomplete = aborted || worker->taskErrorCode() != 0 || !worker->copyPassDone();
        MbrHelperWorker::create(fixes, worker->targetDrives(), worker->targetOffsets(), worker->sourceDevice(), target,
                                worker->createCopySource())
            ->run();
    }
    return finishRun(aborted);
}

u32 CommandLineRunnerImpl::scanDrives() {
    Ref<CharPrinter> con = consolePrinter();
    con->str(uiText(Txt::ScanningDrives)).endl().flush();
    DplHW::startHwThread();
    DplHW::requestRescan();
    // an end request ends every phase, the scan included, with the summary
    while (!DplHW::isScanDone()) {
        if (endRequested()) return endedEarly();
        Thd::sleep(10);
    }
    DplHW::driveCount();
    // named at once, so that a wrong entry is not taken for a missing drive
    for (const std::string& path : DplHW::unusableDriveEntries())
        printError(uiText(Txt::NotADrive)->concat(path.c_str()));

    // a drive number past the drives is an option error, not a missing drive
    u32 drives = DplHW::getW32physDiskCount() + u32(DplHW::unusableDriveEntries().size());
    for (u32 option : {Opt::SrcPhysDrive, Opt::DstPhysDrive})
        if (store->isDefined(option))
            for (u64 n : store->getNumberList(option))
                if (n >= drives)
                    return usageError(
                        uiText(Txt::NotADriveNumber)->concat(option == Opt::SrcPhysDrive ? "-srcdrv:" : "-dstdrv:"));
    return ExitStatus::CONTINUE;
}

u32 CommandLineRunnerImpl::checkSelection() {
    u32 source = u32(store->getNumber(Opt::SrcType)), target = u32(store->getNumber(Opt::DstType));
    // An image may be named without its extension; the worker takes the name
    // again when it resolves.
    if (source == IMAGE_TYPE && !worker->sourceImageExists()) {
        // an image that is there but cannot be read is damaged, not missing
        bool damaged = worker->sourceImageDamaged();
        if (store->isDefined(Opt::SrcImageName)) {
            // the name as the backup stored it: ".img" added, blanks and the
            // like in their file-name form
            store->setString(Opt::SrcImageName,
                             ImagingCopyTask::makeImageFileName(store->getString(Opt::SrcImageName)));
            if (u32 status = resolveSelection(); status != ExitStatus::CONTINUE) return status;
        }
        if (!worker->sourceImageExists() && damaged) {
            printError(uiText(Txt::SourceImageDamaged));
            DplHW::stopHostAdmin();
            return ExitStatus::DAMAGED;
        }
        if (!worker->sourceImageExists()) {
            printError(uiText(Txt::SourceImageNotFound));
            listSourceImages();
            DplHW::stopHostAdmin();
            return ExitStatus::IMAGE;
        }
    }
    // A copy onto the blocks it reads would destroy its own source.
    if (worker->sourceOverlapsTarget()) {
        printError(uiText(Txt::SourceTargetOverlap));
        return ExitStatus::RESOLVE;
    }
    // Partitions made anew keep the source's 1 MiB alignment, as the wizard's
    // target check sets it.
    if (target != IMAGE_TYPE) {
        Ref<CopySource> copySource = worker->createCopySource();
        store->setNumber(Opt::Align1MiB, copySource && copySource->partitionsAligned() ? 1 : 0);
    }
    if (target == IMAGE_TYPE) {
        if (store->isDefined(Opt::DstImageName) && store->getNumber(Opt::TimeStamp) != 0)
            store->setString(Opt::DstImageName, stampedImageName(store->getString(Opt::DstImageName)));
        if (worker->targetImageExists()) {
            printError(uiText(Txt::ImageExists));
            DplHW::stopHostAdmin();
            return ExitStatus::IMAGE;
        }
    }
    return ExitStatus::CONTINUE;
}

u32 CommandLineRunnerImpl::lockForCopy() {
    Ref<CharPrinter> con = consolePrinter();
    Ref<CharPrinter> log = StdIO::out();
    // Booted, the program is the only user of its drives: nothing to lock.
    bool hosted = isHostedOnWindows();
    bool readLock = hosted && store->getNumber(Opt::SrcType) != IMAGE_TYPE;
    bool writeLock = hosted && store->getNumber(Opt::DstType) != IMAGE_TYPE;
    log->str("checkReadLock = ").str(readLock ? "true" : "false").endl();
    log->str("checkWriteLock").str(" = ").str(writeLock ? "true" : "false").endl();
    worker->setLockRequests(readLock, writeLock);
    con->str(uiText(Txt::LockingVolumes)).endl().flush();
    worker->lockVolumes();
    if (!worker->unwritableTargets()->isEmpty()) {
        printError(uiText(Txt::TargetNotWritable)->concat(worker->unwritableTargets()));
        worker->releaseVolumes();
        DplHW::stopHostAdmin();
        return ExitStatus::RESOLVE;
    }
    if (!worker->readLockFailures()->isEmpty()) return lockError(Txt::SourceVolumesInUse, worker->readLockFailures());
    if (!worker->writeLockFailures()->isEmpty() || !worker->writeLockFailedDrives()->isEmpty())
        return lockError(Txt::TargetVolumesInUse, worker->writeLockFailures(), worker->writeLockFailedDrives());
    if (endRequested()) {
        worker->releaseVolumes();
        return endedEarly();
    }
    return ExitStatus::CONTINUE;
}

bool CommandLineRunnerImpl::followCopy() {
    Ref<CharPrinter> con = consolePrinter();
    bool aborted = false, abortSent = false;
    // A terminal shows one progress line rewritten in place; a pipe or a file
    // gets one line per update.
    bool terminal = isatty(STDOUT_FILENO) != 0;
    if (worker->hasTask() && worker->taskErrorCode() == 0) {
        for (;;) {
            bool finished = worker->isFinished();
            worker->updateProgress();
            std::string line = uiText(Txt::Progress)->str() + " = " + std::to_string(worker->percentDone()) + " % " +
                               worker->statusText()->str();
            if (terminal) con->str("\r" + line).flush();
            else con->str(line).endl().flush();
            // A second between updates, cut short when the task ends, and by
            // the end request until it has been answered: the request stays
            // set while the aborted task winds down.
            if (!finished)
                for (u32 waited = 0; waited < 1000 && !worker->isFinished() && (abortSent || !endRequested());
                     waited += 20)
                    Thd::sleep(20);
            if (terminal) con->str("\r" + std::string(line.size(), ' ')).flush();
            if (finished) break;
            bool ending = endRequested();
            if (!abortSent && (ending || worker->taskErrorCode() != 0)) {
                abortSent = true;
                worker->pauseTask();
                worker->abortTask();
            }
            aborted = aborted || ending;
        }
    }
    if (terminal) con->str("\r").endl();
    return aborted;
}

u32 CommandLineRunnerImpl::finishRun(bool aborted) {
    Ref<CharPrinter> con = consolePrinter();
    con->str(uiText(Txt::ReleasingVolumes)).endl().flush();
    worker->releaseVolumes();
    printSummary(aborted);
    // The failures of an image the user can act on get their own words.
    u32 code = worker->taskErrorCode();
    if (code == CopyTask::ERROR_IMAGE_EXISTS) printError(uiText(Txt::ImageExists));
    if (code == CopyTask::ERROR_NO_SPACE) printError(uiText(Txt::NoRoomForImage));
    if (code == CopyTask::ERROR_IMAGE_DAMAGED) printError(uiText(Txt::SourceImageDamaged));
    if (code == CopyTask::ERROR_IMAGE_INCOMPLETE) printError(uiText(Txt::SourceImageIncomplete));
    if (code == CopyTask::ERROR_TARGET_UNUSABLE) sayTargetUnusable();

    u32 status = code == CopyTask::ERROR_IMAGE_EXISTS ? ExitStatus::IMAGE
                 : code == CopyTask::ERROR_IMAGE_DAMAGED || code == CopyTask::ERROR_IMAGE_INCOMPLETE
                     ? ExitStatus::DAMAGED
                     : copyStatus(aborted);
    worker = nullptr;
    DplHW::stopHostAdmin();
    return status;
}

void CommandLineRunnerImpl::noteWholeCopies() {
    wholeCopies.clear();
    // An image source holds what its backup copied; its volumes are not analysed again.
    if (!worker || store->getNumber(Opt::SrcType) == IMAGE_TYPE) return;
    Ref<CopySource> source = worker->createCopySource();
    Ref<TList<AreaInfo>> areas = source ? source->analyzeAreas() : nullptr;
    for (u32 i = 0; areas && i < areas->size(); ++i)
        if (areas->get(i).fullCopyReason) wholeCopies.push_back(areas->get(i));
}

void CommandLineRunnerImpl::printSummary(bool aborted) {
    Ref<CharPrinter> con = consolePrinter();
    bool verify = store->getNumber(Opt::Verify) != 0;
    u64 writeErrors = worker ? worker->totalWriteErrors() : 0;
    u32 code = worker ? worker->taskErrorCode() : 0;
    con->str(uiText(Txt::ReadErrorsLabel)).num(worker ? worker->readErrors() : 0).endl();
    con->str(uiText(Txt::WriteErrorsLabel)).num(writeErrors).endl();
    if (verify) con->str(uiText(Txt::VerifyErrorsLabel)).num(worker ? worker->totalVerifyErrors() : 0).endl();
    con->str(uiText(Txt::ElapsedTimeLabel)).str(formatClock(worker ? worker->elapsedSeconds() : 0)).endl();
    con->str(uiText(Txt::AverageRateLabel)).str(formatRate(worker ? u32(worker->rateKBs()) : 0)).endl();
    // a pass with write errors or an error code did not copy what it was given
    bool copyComplete = worker && worker->copyPassDone() && code == 0 && writeErrors == 0;
    con->str(uiText(copyComplete ? Txt::CopyPassComplete : Txt::CopyPassIncomplete)).endl();
    if (verify)
        con->str(uiText(worker && worker->verifyPassDone() ? Txt::VerifyPassComplete : Txt::VerifyPassIncomplete))
            .endl();
    u64 written = 0;
    if (worker)
        for (size_t t = 0; t < worker->targetDevices().size(); ++t) written += worker->sectorsWritten(u32(t));
    con->str(uiText(Txt::SectorsWrittenLabel)).num(written).endl();
    // The name the new image got, time stamp and all: the restore asks for it.
    if (worker && store->getNumber(Opt::DstType) == IMAGE_TYPE && (worker->copyPassDone() || written > 0))
        con->str(uiText(Txt::ImageNameLabel))
            .str(ImagingCopyTask::makeImageFileName(store->getString(Opt::DstImageName)))
            .endl();
    for (const AreaInfo& a : wholeCopies)
        con->str(uiText(Txt::CopiedEverySectorLabel)).str(volumeName(a)).str(": ").str(a.fullCopyReason).endl();
    if (code != 0) con->str(uiText(Txt::ErrorCodeLabel)).hex().str("0x").num(code).dec().endl();
    if (aborted) con->str(uiText(Txt::CopyAborted)).endl();
    con->flush();
}

u32 CommandLineRunnerImpl::endedEarly() {
    consolePrinter()->str("\r").endl();
    printSummary(true);
    worker = nullptr;
    DplHW::stopHostAdmin();
    return ExitStatus::ABORTED;
}

namespace {
void onEndSignal(int) { Sys::requestEnd(); }
}

int commandLineMain(int argc, char** argv) {
    // The host's request to end the program: Ctrl-C, termination, and the
    // end of the terminal.
    struct sigaction sa = {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    Sys::setInfo(Sys::INFO_COMMAND_LINE, 1);
    if (Ref<OutStrm> logFile = FileLog::out("duplora.log", false, 0x20000)) {
        StdIO::setOut(logFile);
        // The drivers' damage lines go to the debug channel; on the console they
        // would only mix with the progress lines.
        Debug::setOut(logFile);
    }
    StdIO::out()->str(" main = ").hex().num(u64(reinterpret_cast<uintptr_t>(&commandLineMain))).dec().endl();
    setupConsole(argc, argv);
    Ref<CommandLineRunner> runner = CommandLineRunner::create();
    u32 status = runner->parseOptions();
    if (status == ExitStatus::CONTINUE) status = runner->runCopy();
    consolePrinter()->flush();
    return int(status);
}
