// Building and starting the copy task.
#include "CopyWorkerImpl.h"
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Hosted.h"
#include "partition/WindowBlockDev.h"
#include "platform/textio/StdIO.h"

using namespace copyworker;

namespace {
// Turns the stored options into one copy task and starts it. startCopy reads the area and mode
// options, looks the target drives up again and then hands over to startRestore or startBackup, or
// else builds the media and creates a MultiLeanCopyTask. sourceMedium and targetMedia work from
// the area fields that startCopy fills, so those must be set first. The order at the end matters
// too: create the task, tune the drives, clear the old tables, start.
const char* yes(bool b) { return b ? "true" : "false"; }
}

// Both failure texts are empty strings from the start, not null.
CopyWorkerImpl::CopyWorkerImpl() : writeFailures(String::create("")), readFailures(String::create("")) {}

Ref<CopyWorker> CopyWorker::create() { return Ref<CopyWorker>(new CopyWorkerImpl()); }

// With an area active the medium is a window over the disk, or over the chosen partition, and its
// offset is 0 because the window already begins at the area. Otherwise it is the disk itself with
// sourceOffset.
Ref<Medium> CopyWorkerImpl::sourceMedium() {
    if (sourceAreaActive) {
        Ref<BlockDev> over = sourceDisk;
        if (sourceType == PARTITION_TYPE && sourcePart != NONE && sourceDisk)
            if (Ref<Partition> p = sourceDisk->getPartition(sourcePart)) over = p;
        return Ref<Medium>(new Medium(WindowBlockDev::create(over, sourceAreaFirst, sourceAreaLast), 0, nullptr));
    }
    return Ref<Medium>(new Medium(sourceDisk, sourceOffset, nullptr));
}

// Adds one medium for every entry of targetDisks, even for a null drive, so that a position in the
// list stays the same index as in targetParts and targetOffs.
Ref<TList<Ref<Medium>>> CopyWorkerImpl::targetMedia() {
    Ref<TList<Ref<Medium>>> list = TList<Ref<Medium>>::create();
    for (size_t i = 0; i < targetDisks.size(); ++i) {
        Ref<Disk> d = targetDisks[i];
        if (targetAreaActive) {
            Ref<BlockDev> over = d;
            if (targetType == PARTITION_TYPE && targetParts[i] != NONE && d)
                if (Ref<Partition> p = d->getPartition(targetParts[i])) over = p;
            list->add(
                Ref<Medium>(new Medium(WindowBlockDev::create(over, targetAreaFirst, targetAreaLast), 0, nullptr)));
        } else {
            list->add(Ref<Medium>(new Medium(d, targetOffs[i], d ? d->getName() : nullptr)));
        }
    }
    return list;
}

void CopyWorkerImpl::startCopy() {
    options->dump();
    sourceAreaActive = optOn(Opt::SrcArea);
    targetAreaActive = optOn(Opt::DstArea);
    // The bounds are read whether or not the area options are on; the active flags decide if they
    // count.
    sourceAreaFirst = options->getNumber(Opt::SrcAreaStart);
    sourceAreaLast = options->getNumber(Opt::SrcAreaEnd);
    targetAreaFirst = options->getNumber(Opt::DstAreaStart);
    targetAreaLast = options->getNumber(Opt::DstAreaEnd);
    log()->str("dstdrive size = ").num(targetIndexes.size()).endl();
    // The list may have been rebuilt; a shadow copy standing in for the source stays.
    for (size_t i = 0; i < targetIndexes.size(); ++i) targetDisks[i] = DplHW::driveAt(targetIndexes[i]);
    bool verify = optOn(Opt::Verify), gentle = optOn(Opt::GentleRead);
    task = nullptr;
    bool lean = optOn(Opt::LeanCopy);
    if (isHostedOnWindows() && !sourceLocked) lean = false;
    if (!lean) lean = resize || !optOn(Opt::Interpartitions);
    bool imaging = sourceType == IMAGE_TYPE || targetType == IMAGE_TYPE;
    log()
        ->str("Duplora copy setup = ")
        .str(" imaging = ")
        .str(yes(imaging))
        .str(" leancopy = ")
        .str(yes(lean))
        .str(" resizeFilesystem = ")
        .str(yes(resize))
        .str(" resizeCopyAll = ")
        .str("true")
        .endl();
    // Any image target goes on to startBackup below, even when the source is an image as well.
    if (imaging && targetType != IMAGE_TYPE) {
        startRestore();
        return;
    }
    if (imaging) {
        startBackup();
        return;
    }
    // The stored threshold counts only while its switch option is on; otherwise the task gets 0.
    u32 errorLimit = optOn(Opt::ErrorThresholdActive) ? u32(options->getNumber(Opt::ErrorThresholdValue)) : 0;
    log()->str("LEAN COPY").endl();
    Ref<TList<Ref<Medium>>> targets = targetMedia();
    bool copyGaps = optOn(Opt::Interpartitions);
    Ref<Medium> source = sourceMedium();
    log()->str("ResizeVector = ").num(resizeAreas ? 1 : 0).endl();
    if (resizeAreas) {
        for (u32 i = 0; i < resizeAreas->size(); ++i) {
            const AreaInfo& a = resizeAreas->get(i);
            log()->str("i = ").num(i).endl();
            log()->str("size = ").num(a.currentSize).endl();
            for (u64 s : a.targetSizes) log()->str("newsize = ").num(s).endl();
        }
    }
    LeanCopySettings copy;
    // 1 MiB transfers: the disks here serve a read or write of 1 MiB far
    // faster than the same bytes in smaller requests
    copy.bufferBytes = 0x100000;
    copy.gentleRead = gentle;
    copy.verify = verify;
    copy.areas = resizeAreas;
    copy.copyGaps = copyGaps;
    copy.errorThreshold = errorLimit;
    copy.alignBytes = optOn(Opt::Align1MiB) ? 0x100000 : 0;
    copy.defragment = optOn(Opt::Defragment);
    task = MultiLeanCopyTask::create(source, targets, copy);
    applyDriveTuning(sourceDisk);
    // The copy writes block 0 early: the old table goes when the task has
    // accepted the target, so that a refused copy leaves it as it was.
    clearTablesBeforeFirstWrite();
    // The task can be null after create, and then nothing is started.
    if (task) task->start();
}

// Sets or clears one flag bit per option on the source and on every target, and does nothing when
// hosted on Windows. If the same device is both source and target, the target option wins, since
// it is applied last.
void CopyWorkerImpl::applyDriveTuning(const Ref<BlockDev>& source) {
    if (isHostedOnWindows()) return;
    const std::pair<u32, u32> pairs[] = {{Opt::SrcIrq, 0x1},           {Opt::SrcDma, 0x2},
                                         {Opt::SrcReadAhead, 0x4},     {Opt::SrcWriteCache, 0x8},
                                         {Opt::SrcMultiSector, 0x200}, {Opt::SrcSingleSectorPio, 0x100},
                                         {Opt::SrcCooldown, 0x1000000}};
    for (const auto& p : pairs) {
        u32 bit = p.second;
        auto apply = [&](const Ref<BlockDev>& d, bool on) {
            if (!d) return;
            u32 f = d->getFlags();
            // Changes this bit alone: flags 0x5 with bit 0x4 switched off become 0x1, and switched
            // on they stay 0x5.
            d->setFlags(on ? (f | bit) : (f & ~bit));
        };
        apply(source, optOn(p.first));
        // Each target option stands as far behind its source option as DstIrq behind SrcIrq.
        for (const Ref<Disk>& t : targetDisks) apply(t, optOn(p.first + (Opt::DstIrq - Opt::SrcIrq)));
    }
}
