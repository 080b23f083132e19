/*
 * Formats the listed drives or partitions one after the other and keeps a result for each.
 * startFormatTask runs the task on a new thread. There run() hands each index to formatEntry,
 * clears the ok entry of those that fail and then raises done, after which the results no longer
 * change.
 */
#include "FormatTask.h"
#include "copycore/imaging/ImagingCopyTask.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Hosted.h"
#include "partition/Medium.h"
#include "partition/Partition.h"
#include "platform/textio/StdIO.h"

namespace {
constexpr u64 WHOLE_DEVICE = ~u64(0);
}

FormatTask::FormatTask(const std::vector<u32>& drives, const std::vector<u32>& partitions)
    : ok(drives.size(), 1), driveList(drives), partitionList(partitions) {
    // A shorter partition list is filled up: drives {1, 2} with partitions {3} format partition 3
    // of drive 1 and the whole of drive 2.
    partitionList.resize(driveList.size(), NO_PARTITION);
}

bool FormatTask::formatEntry(u32 i) {
    Ref<Disk> drive = DplHW::driveAt(driveList[i]);
    if (!drive) return false;
    bool hosted = isHostedOnWindows();
    bool logical = hosted && drive->w32IsLogical();
    if (hosted) {
        // Never format a volume someone else holds: the lock must be ours.
        if (logical) drive->w32Lock();
        if (!logical || !drive->w32IsLocked()) {
            StdIO::out()->str("format: volume not locked, not formatted: ").str(drive->getName()).endl();
            return false;
        }
    }
    Ref<BlockDev> device(drive.get());
    if (partitionList[i] != NO_PARTITION) {
        Ref<Partition> p = drive->getPartition(partitionList[i]);
        // A partition that is not found leaves device null, and the entry fails without
        // formatting.
        device = p ? Ref<BlockDev>(p.get()) : nullptr;
    }
    bool formatted = device && ImagingCopyTask::format(Ref<Medium>(new Medium(device, WHOLE_DEVICE, nullptr)));
    if (hosted) {
        drive->w32Flush();
        if (logical) drive->w32Unlock();
        drive->w32RequestDismount();
    }
    return formatted;
}

bool FormatTask::run() {
    for (u32 i = 0; i < driveList.size(); ++i)
        if (!formatEntry(i)) ok[i] = 0;
    // Pairs with the acquire load in isDone(): a reader that sees true also sees the final ok
    // entries.
    done.store(true, std::memory_order_release);
    return true;
}

Ref<FormatTask> startFormatTask(const std::vector<u32>& drives, const std::vector<u32>& partitions) {
    Ref<FormatTask> task(new FormatTask(drives, partitions));
    Ref<Thd> thread = Thd::create(Ref<Exec>(task.get()), 0);
    if (!thread || !thread->start()) {
        StdIO::out()->str("format: no thread for the format task").endl();
        // Without a thread the caller does the formatting itself, so the returned task is already
        // done.
        task->run();
    }
    return task;
}
