// The boot-record step after a copy to drives or partitions: which fixes are
// recommended per target, the background run of MbrHelperWorker, and the
// report (or the disk-identity alert) that follows.
#include <array>
#include <vector>
#include "DuploraApp.h"
#include "RunInThread.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Hosted.h"
#include "duplora/dialogs/CopyStatusReport.h"
#include "duplora/dialogs/MbrGeometries.h"
#include "partition/Medium.h"
#include "partition/Partition.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"

namespace {
// Stands for "no partition number" and for "no recommended type". Read as s32 it is -1, the value
// the page checks test partition numbers against.
constexpr u32 NONE = 0xFFFFFFFF;
// A block address of all ones, which asks read for the drive's identify block instead of a sector
// of data.
constexpr u64 IDENTIFY_BLOCK = ~u64(0);
// The four bytes of the disk signature lie at byte 440 of the boot record, ahead of the partition
// table at 0x1BE.
constexpr u32 SIGNATURE_OFFSET = 0x1B8;

// A target partition that has one of these types at present never causes a type change in
// recommendedBootFixes.
bool isPseudoType(u32 type) { return type == 0x30 || type == 0x31 || type == 0x32; }

// Identify data is a run of little-endian 16-bit words. Index 3 reads bytes 6 and 7, so the bytes
// 0x10 0x00 there give 16.
u16 word(const u8* b, u32 index) { return u16(b[2 * index] | (b[2 * index + 1] << 8)); }

// The Normal geometry from the drive's identify block; 1/255/63 when it has
// none or a zero in it.
void normalGeometry(const Ref<Disk>& target, MbrHelperOptions& o) {
    u16 c = 0;
    u8 h = 0, s = 0;
    u32 bs = target ? target->blockSize() : 0;
    // The lower bound keeps words 1, 3 and 6 inside the buffer, and the upper one keeps an absurd
    // block size from asking for a huge buffer. A missing drive has size 0 here and ends in the
    // fallback.
    if (bs >= 512 && bs <= 65536) {
        std::vector<u8> block(bs);
        if (target->read(IDENTIFY_BLOCK, 1, block.data()) == 1) {
            c = word(block.data(), 1);
            // Only the low byte of the heads and sectors words is kept, so a word of 256 becomes 0
            // and leads to the fallback below.
            h = u8(word(block.data(), 3));
            s = u8(word(block.data(), 6));
        }
    }
    // One zero replaces all three values, so that a reported number is never mixed with a fallback
    // one.
    if (!c || !h || !s) c = 1, h = 255, s = 63;
    o.cylinders[0] = c;
    o.heads[0] = h;
    o.sectorsPerTrack[0] = s;
}

// The disk signature in block 0 of a drive; all zero when it cannot be read.
std::array<u8, 4> diskSignatureOf(const Ref<Disk>& drive) {
    std::array<u8, 4> signature = {0, 0, 0, 0};
    u32 bs = drive ? drive->blockSize() : 0;
    // The signature ends at byte 443, so a block under 512 bytes is not even read. A failed read
    // gives the same all-zero result, and no error reaches the caller.
    if (bs < 512 || bs > 65536) return signature;
    std::vector<u8> block(bs);
    if (drive->read(0, 1, block.data()) == 1)
        for (u32 i = 0; i < 4; ++i) signature[i] = block[SIGNATURE_OFFSET + i];
    return signature;
}
}  // namespace

// Gives positions in the worker's target lists, not drive numbers. A caller uses each one to index
// targetDevices, targetDrives and targetOffsets alike.
std::vector<u32> DuploraApp::reachedTargets() {
    std::vector<u32> reached;
    u32 count = u32(worker->targetDevices().size());
    for (u32 i = 0; i < count; ++i)
        if (worker->targetReached(i)) reached.push_back(i);
    return reached;
}

// Fills p with the values to preselect and a with a 1 for each setting the user may change. The
// drive-wide settings follow from the source and target types alone, while partition type and size
// need a look at every target partition.
void DuploraApp::recommendedBootFixes(MbrHelperOptions& p, MbrHelperOptions& a) {
    u32 sourceType = u32(store->getNumber(Opt::SrcType)), targetType = u32(store->getNumber(Opt::DstType));
    std::vector<Ref<Disk>> targets = worker->targetDevices();
    // The geometry comes from the first target only, and with no target it is 1/255/63. Entry 0
    // has to be set before computeGeometries runs, and all four entries have to be ready before
    // the loop copies them into a.
    normalGeometry(targets.empty() ? nullptr : targets[0], p);
    computeGeometries(p);
    p.chsIndex = 0;
    for (u32 i = 0; i < 4; ++i) {
        a.cylinders[i] = p.cylinders[i];
        a.heads[i] = p.heads[i];
        a.sectorsPerTrack[i] = p.sectorsPerTrack[i];
    }
    a.chsIndex = 0;
    bool hosted = isHostedOnWindows();
    bool driveToDrive = sourceType == DRIVE_TYPE && targetType == DRIVE_TYPE;
    bool partToPart = sourceType == PARTITION_TYPE && targetType == PARTITION_TYPE;
    bool perTarget = partToPart || targetType == PARTITION_TYPE;
    p.adjustMBRCHS = 0;
    a.adjustMBRCHS = driveToDrive ? 1 : partToPart || targetType == PARTITION_TYPE ? 0 : 1;
    // Comes out true for each copy whose target is a drive, whatever the source, and false for
    // partition targets.
    bool newIdentity = driveToDrive || (!partToPart && targetType == DRIVE_TYPE);
    p.changeMBRWinIDAndBCD = newIdentity ? 1 : 0;
    // On a Windows host the new identity is preselected but cannot be switched off, because
    // Windows does not keep two disks with the same signature online together.
    a.changeMBRWinIDAndBCD = newIdentity && !hosted ? 1 : 0;
    p.adjustBSOffset = a.adjustBSOffset = 1;
    p.adjustBSCHS = 0;
    a.adjustBSCHS = 1;
    p.patchLBA = a.patchLBA = 1;
    p.changeTargetVolumeID = 1;
    a.changeTargetVolumeID = 1;
    p.adjustPartitionType = a.adjustPartitionType = 0;
    p.resizePartition = a.resizePartition = 0;
    // A drive target is finished here, with both the type change and the resize left at 0.
    if (!perTarget) return;

    std::vector<u64> offsets = worker->targetOffsets();
    std::vector<u32> parts = worker->targetPartitions();
    Ref<CopySource> copySource = worker->createCopySource();
    bool typeChange = false, resize = false;
    for (u32 i = 0; i < targets.size(); ++i) {
        const Ref<Disk>& drive = targets[i];
        if (!drive) continue;
        u64 offset = i < offsets.size() ? offsets[i] : ~u64(0);
        u32 type = NONE;
        u64 size = 0;
        MbrHelper::getRecommendedSettings(copySource, Ref<Medium>(new Medium(drive, offset, nullptr)), &type, &size);
        u32 number = i < parts.size() ? parts[i] : NONE;
        bool typeMatches = false;
        u32 currentType = 0;
        u64 currentSize = 0;
        // A hosted target without a partition number is a volume. It has no table entry to
        // compare, so typeMatches rules out a type change and the volume's own block count serves
        // as the present size.
        if (hosted && number == NONE) {
            typeMatches = true;
            currentSize = drive->blockCount();
        } else if (Ref<Partition> part = number != NONE ? drive->getPartition(number) : nullptr) {
            currentType = part->entry().type;
            currentSize = part->blockCount();
        } else {
            // Without a partition to compare with, this target has no say in the two flags.
            continue;
        }
        // One differing target is enough to set the flag for the whole run. A recommended 0x07
        // over a present 0x0C sets it, but over a present 0x31 it does not.
        if (!typeMatches && type != NONE && type != currentType && !isPseudoType(currentType)) typeChange = true;
        // Only a recommended size below the present one counts: 1000 blocks for a partition of
        // 1500 sets the flag, 1500 or more does not.
        if (size < currentSize) resize = true;
        p.partitionType = type;
        p.newSize = size;
    }
    p.adjustPartitionType = a.adjustPartitionType = typeChange ? 1 : 0;
    p.resizePartition = a.resizePartition = resize ? 1 : 0;
}

// Chooses between the report, an immediate run and the options dialog. Declining is tested before
// showOptions and so wins over it. When the dialog opens, this method is done, and the user's
// answer continues the step through the MbrDialogListener methods.
void DuploraApp::mbrHelperStep(bool showOptions, bool declined) {
    report->bootFixCustom = showOptions ? 1 : 0;
    report->bootFixSkipped = declined ? 1 : 0;
    u32 targetType = u32(store->getNumber(Opt::DstType));
    if (targetType == IMAGE_TYPE) return showCopyStatus();
    // A copy that wrote to no target leaves nothing to fix.
    if (reachedTargets().empty()) {
        // Overrides the value set above: the report must say skipped even if the user had accepted
        // the step.
        report->bootFixSkipped = 1;
        return showCopyStatus();
    }
    if (declined) {
        // A hosted drive copy keeps no disk signature twice, even when the fixes are declined.
        if (isHostedOnWindows() && targetType == DRIVE_TYPE && !wiped)
            return dialogExecuteMbrHelper(fixedBootRecordOptions(), true);
        return showCopyStatus();
    }
    MbrHelperOptions preselection, availability;
    recommendedBootFixes(preselection, availability);
    if (!showOptions) return dialogExecuteMbrHelper(preselection, false);
    std::vector<Ref<Disk>> targets = worker->targetDevices();
    std::vector<u32> parts = worker->targetPartitions();
    MbrOptionsDialog::open(frame, preselection, availability, Ref<MbrDialogListener>(this), worker->sourceDevice(),
                           worker->sourcePartition(), targets.empty() ? nullptr : targets[0],
                           parts.empty() ? NONE : parts[0], preselection.partitionType, preselection.newSize);
}

// Nothing has been written when this is called, so the report can state at once that the disk
// identity is unchanged.
void DuploraApp::skipBootRecordStep() {
    report->bootFixSkipped = 1;
    report->diskIdUnchanged = 1;
    showCopyStatus();
}

// Collects the reached targets, opens the wait dialog and hands the work to a thread. It does not
// wait for the result; mbrHelperFinished takes over when the run ends.
void DuploraApp::dialogExecuteMbrHelper(const MbrHelperOptions& options, bool alert) {
    winAlert = alert;
    StdIO::out()->str("dialogExecuteMbrHelper winAlert = ").num(u64(alert)).endl();
    // The application object outlives a single copy, so signatures of an earlier run must go
    // before mbrHelperFinished compares again.
    for (u8& b : oldDiskSignature) b = 0;
    signaturesBefore.clear();
    std::vector<Ref<Disk>> targets = worker->targetDevices();
    std::vector<u32> drives = worker->targetDrives();
    std::vector<u64> offsets = worker->targetOffsets();
    std::vector<u32> runDrives;
    std::vector<u64> runOffsets;
    // The two run lists grow together and entry k of both describes the same target. If targets 0
    // and 2 of three were reached, they become entries 0 and 1.
    for (u32 i : reachedTargets()) {
        if (i >= drives.size()) continue;
        runDrives.push_back(drives[i]);
        runOffsets.push_back(i < offsets.size() ? offsets[i] : ~u64(0));
        // The old signature has to be read before the thread starts, as the run may overwrite it.
        // It is needed only for the alert, and only a drive target has one.
        if (alert && store->getNumber(Opt::DstType) == DRIVE_TYPE && i < targets.size() && targets[i])
            signaturesBefore.push_back({targets[i], diskSignatureOf(targets[i])});
    }
    // For now this only reflects what was asked for. After a run with the alert, mbrHelperFinished
    // takes it back if no signature differs.
    diskIdChanged = options.changeMBRWinIDAndBCD != 0;
    report->diskIdUnchanged = diskIdChanged ? 0 : 1;
    mbrWaitDialog = openMbrConfirmDialog(frame);
    Ref<CopySource> copySource = worker->createCopySource();
    StdIO::out()->str("create MbrHelperWorker, tick = ").num(Sys::info(0)).endl();
    mbrWorker = MbrHelperWorker::create(options, runDrives, runOffsets, worker->sourceDevice(),
                                        u32(store->getNumber(Opt::DstType)), copySource);
    // Start the thread last: mbrHelperFinished relies on winAlert, signaturesBefore and
    // mbrWaitDialog, and a short run could end before they were set.
    mbrThread = runInThread(mbrWorker, &MbrHelperWorker::run, Ref<DuploraApp>(this), &DuploraApp::mbrHelperFinished);
}

void DuploraApp::mbrHelperFinished() {
    StdIO::out()->str("void DuploraApp::mbrHelperFinished() tick = ").num(Sys::info(0)).endl();
    if (mbrWaitDialog) mbrWaitDialog->hide();
    mbrWaitDialog = nullptr;
    if (winAlert) {
        // The alert names the former signature of the first target that got a new one.
        for (const auto& [target, before] : signaturesBefore) {
            // Block 0 is read again, and four equal bytes mean that this target got no new
            // signature.
            if (diskSignatureOf(target) == before) continue;
            for (u32 i = 0; i < 4; ++i) oldDiskSignature[i] = before[i];
            showMbrHelperResultDialog(frame, oldDiskSignature);
            // The alert takes the place of the direct call to showCopyStatus, and further targets
            // are not looked at.
            return;
        }
        StdIO::out()->str("no target got a new disk signature").endl();
        diskIdChanged = false;
        report->diskIdUnchanged = 1;
    }
    showCopyStatus();
}
