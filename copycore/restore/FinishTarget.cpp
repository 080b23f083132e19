#include <cstring>
#include <vector>
#include "ImageRestoreTask.h"
#include "RestoreResize.h"
#include "TableCleanUp.h"
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/threads/RunOnce.h"
#include "copycore/transfer/ImageTaskProgress.h"
#include "partition/Disk.h"
#include "platform/ondisk/PartitionEntry.h"
#include "platform/system/EmbFile.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"

namespace {

typedef RunOnce<ImageRestoreTask, bool, u32> FinishJob;

bool allZero(const u8* p, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// The same boot sector but for the hidden-sectors field.
bool sameBootSector(const u8* a, const u8* b) {
    u32 field = FATBootSector::HIDDEN_SECTORS;
    return std::memcmp(a, b, field) == 0 && std::memcmp(a + field + 4, b + field + 4, 512 - field - 4) == 0;
}

// Where the volume keeps its backup boot sector: FAT32 at the sector its
// field names, NTFS behind the sectors its file system counts (the block
// after its last one, which lies before the partition's end when the file
// system is smaller), counted in the device's blocks; 0 for none.
u64 backupBootSectorOf(const FSProbeInfo& info, const u8* boot, u32 blockSize) {
    if (info.fsType == FS_FAT32) {
        u32 at = FATBootSector::fromBytes(boot).backupBootSector;
        return at == 0xFFFF ? 0 : at;
    }
    return info.fsType == FS_NTFS && info.blockSize == blockSize ? info.totalBlocks : 0;
}

// The boot code of FAT and NTFS volumes finds the volume through the hidden-
// sectors field: a volume restored at another start than it was imaged from
// would not start. The backup boot sector gets the same value when it was a
// copy of the old one, so that the file-system checks still find them alike.
void setHiddenSectors(const Ref<BlockDev>& volume, u64 start) {
    if (!volume || start > 0xFFFFFFFFull) return;
    u32 bs = volume->blockSize();
    if (bs < 512 || bs > 0x10000 || volume->blockCount() < 2) return;
    std::vector<u8> boot(bs), old, backup(bs);
    if (volume->read(0, 1, boot.data()) != 1) return;
    FSProbeInfo info;
    if (!probeFileSystem(boot.data(), bs, &info) || info.fsType < FS_FAT12 || info.fsType > FS_NTFS) return;
    if (getLE32(boot.data() + FATBootSector::HIDDEN_SECTORS) == u32(start)) return;
    old = boot;
    putLE32(boot.data() + FATBootSector::HIDDEN_SECTORS, u32(start));
    if (volume->write(0, 1, boot.data()) != 1) {
        logAt(LOG_ERROR)->str("Couldn't set the hidden sectors of the volume at ").hex().num(start).endl();
        return;
    }
    logAt(LOG_INFO)->str("Hidden sectors set to ").hex().num(start).endl();
    u64 copyAt = backupBootSectorOf(info, old.data(), bs);
    if (copyAt == 0 || copyAt >= volume->blockCount()) return;
    if (volume->read(copyAt, 1, backup.data()) != 1 || !sameBootSector(backup.data(), old.data())) return;
    putLE32(backup.data() + FATBootSector::HIDDEN_SECTORS, u32(start));
    if (volume->write(copyAt, 1, backup.data()) != 1)
        logAt(LOG_ERROR)->str("Couldn't set the hidden sectors of the backup boot sector at ").hex().num(copyAt).endl();
}

// The start CHS bytes of a partition entered in free space, in the 16-head
// geometry; starts whose cylinder passes ten bits get the capped triple.
void freeSpaceStartChs(u64 start, u8* out) {
    if (start >= 1024ull * 1008) {
        out[0] = 0xFE;
        out[1] = 0xFF;
        out[2] = 0xFF;
        return;
    }
    u64 cylinder = start / 1008;
    u64 head = (start % 1008) / 63;
    u64 sector = start % 63 + 1;
    out[0] = u8(head);
    out[1] = u8(sector | ((cylinder >> 2) & 0xC0));
    out[2] = u8(cylinder & 0xFF);
}

// The program's boot code into a blank block 0, with the table's signature.
void putBootCode(u8* b) {
    Ref<EmbFile> loader = EmbFile::open("__bootload.mbr.13.com");
    if (loader) {
        u32 n =
            loader->size() < PartitionEntry::BOOT_CODE_BYTES ? u32(loader->size()) : PartitionEntry::BOOT_CODE_BYTES;
        loader->read(b, n);
    }
    PartitionEntry::putSignature(b);
}

// The restored volume's entry in the first free slot of the table; it is
// active when no other entry is. False when every slot is taken.
bool enterFreeSpacePartition(u8* b, const TargetPlan& plan) {
    bool active = true;
    for (u32 i = 0; i < PartitionEntry::TABLE_ENTRIES; ++i) {
        PartitionEntry e = PartitionEntry::read(b, i);
        if (!e.isEmpty() && e.bootFlag == PartitionEntry::ACTIVE) active = false;
    }
    for (u32 i = 0; i < PartitionEntry::TABLE_ENTRIES; ++i) {
        PartitionEntry e = PartitionEntry::read(b, i);
        if (!e.isEmpty()) continue;
        e.bootFlag = active ? PartitionEntry::ACTIVE : 0;
        freeSpaceStartChs(plan.newStart, e.chsStart);
        e.type = 7;
        e.chsEnd[0] = 0xFE;
        e.chsEnd[1] = 0xFF;
        e.chsEnd[2] = 0xFF;
        e.start = u32(plan.newStart);
        e.count = u32(plan.room);
        e.write(b, i);
        return true;
    }
    return false;
}

}  // namespace

void ImageRestoreTask::finishTargets() {
    u64 savedToCopy = toCopy.load(), savedCopied = copied.load();
    std::vector<Ref<FinishJob>> jobs;
    Ref<ImageRestoreTask> self(this);
    for (u32 t = 0; t < targetCount(); ++t) {
        if (targetFailed(t) || counters(t)->errorCode.load() != 0) continue;
        Ref<FinishJob> job = FinishJob::create(self, &ImageRestoreTask::finishTarget, &t);
        if (job) jobs.push_back(job);
        else logAt(LOG_ERROR)->str("Couldn't start finishing target ").hex().num(t).endl();
    }
    for (Ref<FinishJob>& job : jobs) job->wait();
    toCopy.store(savedToCopy);
    copied.store(savedCopied);
}

bool ImageRestoreTask::finishTarget(u32 t) {
    TargetPlan& plan = targetPlans[t];
    Ref<BlockDev> drive = plan.medium ? plan.medium->device : nullptr;
    if (!drive) return true;
    bool raw = !items.empty() && items[0].kind == STREAM_RAW;
    writeBlockZero(t, drive, raw);
    if (raw) return true;
    Ref<Disk> disk = Disk::create(drive, String::create(""));
    bool partitioned = plan.wholeDrive && disk && disk->partitionCount() > 0 && disk->getPartition(0);
    Ref<ImageTaskProgress> progress = ImageTaskProgress::create(Ref<ImageCopyTaskBase>(this));
    if (partitioned) finishPartitions(t, disk, progress);
    else if (!items.empty()) finishLoneVolume(t, progress);
    return true;
}

// Block 0 of a target: the partition table made for it, boot code on a blank
// drive, the entries of volumes not restored cleared, or the entry of a
// partition made in free space.
void ImageRestoreTask::writeBlockZero(u32 t, const Ref<BlockDev>& drive, bool raw) {
    TargetPlan& plan = targetPlans[t];
    bool hasAreas = areas != nullptr;
    u32 bs = drive->blockSize();
    std::vector<u8> block(bs < 512 ? 512 : bs, 0);
    // blank is judged before the new table goes in, which brings its own signature
    bool readOk = drive->read(0, 1, block.data()) == 1;
    bool blank = readOk && allZero(block.data(), PartitionEntry::BOOT_CODE_BYTES) &&
                 getLE16(block.data() + PartitionEntry::SIGNATURE_OFFSET) == 0;
    if (plan.wholeDrive && plan.partMan) {
        if (!plan.partMan->commit())
            logAt(LOG_ERROR)->str("Couldn't write the partition table of target ").hex().num(t).endl();
        readOk = drive->read(0, 1, block.data()) == 1;
    }
    bool modified = false;
    u8* b = block.data();
    if (plan.wholeDrive && readOk && !raw) {
        if (blank) {
            putBootCode(b);
            modified = true;
        }
        if (!hasAreas) {
            std::vector<u64> starts;
            bool atZero = false;
            for (const RestoreItem& item : items) {
                if ((item.kind != STREAM_PARTITION && item.kind != STREAM_BOOT_PARTITION) || !item.slices[t].copy)
                    continue;
                starts.push_back(item.slices[t].areaStart);
                atZero = atZero || item.slices[t].areaStart == 0;
            }
            // a volume written at sector 0 owns block 0: there is no table to clean
            if (!atZero) {
                cleanPartitionTable(starts, b + PartitionEntry::TABLE_OFFSET, drive);
                modified = true;
            }
        }
    } else if (!plan.wholeDrive && plan.createPartition && readOk) {
        modified = enterFreeSpacePartition(b, plan);
    }
    if (modified && drive->write(0, 1, block.data()) != 1)
        logAt(LOG_ERROR)->str("Couldn't write block 0 of target ").hex().num(t).endl();
}

// The restored volumes of a partitioned target: their NTFS plans, hidden
// sectors and, where the areas ask for it, their new size.
void ImageRestoreTask::finishPartitions(u32 t, const Ref<Disk>& disk, const Ref<ImageTaskProgress>& progress) {
    TargetPlan& plan = targetPlans[t];
    Ref<BlockDev> drive = plan.medium->device;
    bool hasAreas = areas != nullptr;
    if (hasDynamicDiskPartition(disk)) return;
    for (const RestoreItem& item : items) {
        const TargetSlice& slice = item.slices[t];
        if (!slice.copy) continue;
        logAt(LOG_INFO)->str("Resizing area no. ").hex().num(item.streamIndex).endl();
        Ref<Partition> part = findPartitionStartingAt(disk, slice.areaStart);
        if (!part) {
            logAt(LOG_WARNING)->str("Couldn't find partition at address ").hex().num(slice.areaStart).endl();
            continue;
        }
        PartitionEntry e = part->entry();
        Ref<RangeBlockDev> volume = createRangeBlockDev(drive, true, e.start, e.count);
        if (slice.finishing) slice.finishing->apply(volume, progress);
        setHiddenSectors(volume, e.start);
        if (hasAreas && !resizeRestoredVolume(drive, e.start, e.count, slice.areaEnd - slice.areaStart + 1,
                                              plan.medium->name, e.start))
            logAt(LOG_ERROR)
                ->str("Resizing failed on target")
                .hex()
                .num(t)
                .str(" at partition ")
                .num(slice.areaStart)
                .endl();
    }
}

// A target that holds one volume (a partition, or a drive without table).
void ImageRestoreTask::finishLoneVolume(u32 t, const Ref<ImageTaskProgress>& progress) {
    TargetPlan& plan = targetPlans[t];
    bool hasAreas = areas != nullptr;
    const TargetSlice& slice = items[0].slices[t];
    Ref<BlockDev> dev = openMediumDevice(plan.medium, true);
    if (!dev || !slice.copy) return;
    Ref<RangeBlockDev> volume = createRangeBlockDev(dev, true, ALL_ONES64, ALL_ONES64);
    if (slice.finishing) slice.finishing->apply(volume, progress);
    // a volume alone on its device (a superfloppy) keeps what it had
    if (plan.medium->offset != ALL_ONES64 && plan.medium->offset != 0) setHiddenSectors(volume, plan.medium->offset);
    u64 offset = plan.medium->offset == ALL_ONES64 ? 0 : plan.medium->offset;
    if (hasAreas && !resizeRestoredVolume(dev, 0, dev->blockCount(), slice.areaEnd - slice.areaStart + 1,
                                          plan.medium->name, offset))
        logAt(LOG_ERROR)->str("Resizing failed on target").hex().num(t).str(" at volume offset ").num(offset).endl();
}
