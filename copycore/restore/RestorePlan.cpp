#include <algorithm>
#include "ImageRestoreTask.h"
#include "StreamBlocks.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/fs/fat/FATDefragScheme.h"
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "copycore/log/Logger.h"
#include "copycore/source/MbrInfo.h"
#include "copycore/source/SourceDevices.h"
#include "partition/Disk.h"
#include "platform/ondisk/PartitionEntry.h"

namespace {

bool overlaps(const TargetSlice& a, const TargetSlice& b) {
    return a.areaStart <= b.areaEnd && b.areaStart <= a.areaEnd;
}

}  // namespace

bool ImageRestoreTask::planRestore() {
    Ref<ImageFileReader> image = accessor ? accessor->openImage(settings->getName()) : nullptr;
    if (!image) return false;
    fitTargetSizes(areas);
    toCopy.store(0);
    u64 bootAreaSize = 63;
    u32 n = targetCount();
    u32 selected = source ? source->selectedStream() : 0xFFFFFFFF;
    bool firstTypeTwo = true;
    u32 partitionStreams = 0;
    items.clear();
    for (u32 i = 0; i < IMAGE_STREAM_LIMIT; ++i) {
        Ref<ImageStreamReader> s = image->openStream(i);
        if (!s) break;
        if (s->isPartitionStream()) {
            partitionStreams += 1;
        } else if (i == 0) {
            u8 block[512];
            u64 number = ALL_ONES64;
            if (decodeFirstBlock(s, block, sizeof block, &number) && number == 0)
                imageMbr = MbrInfo::create(block, sizeof block);
            bootAreaSize = s->highestBlock() + 1;
        }
        RestoreItem item;
        item.streamIndex = i;
        item.start = s->start();
        item.highest = s->highestBlock();
        item.kind = s->kind();
        item.slices.resize(n);
        bool any = false;
        for (u32 t = 0; t < n; ++t) {
            bool whole = targetPlans[t].wholeDrive;
            bool copy;
            if (s->isKind4()) {
                // plain sectors: the image is the whole target
                copy = i == 0;
            } else if (s->isPartitionStream()) {
                copy = selected == i || (selected == 0xFFFFFFFF && !whole && firstTypeTwo && s->kind() == 2) ||
                       (selected == 0xFFFFFFFF && whole);
            } else {
                copy = whole && ((i == 0 && s->start() == 0) || !areas);
            }
            item.slices[t].copy = copy;
            any = any || copy;
        }
        if (any) {
            toCopy.store(toCopy.load() + s->blockCount());
            items.push_back(item);
        }
        if (s->kind() == 2) firstTypeTwo = false;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const RestoreItem& a, const RestoreItem& b) { return a.start < b.start; });
    planFreeSpaceTargets();

    for (RestoreItem& item : items) {
        Ref<ImageStreamReader> s = image->openStream(item.streamIndex);
        if (!s) return false;
        Ref<NTFSDefragScheme> scheme;
        if (s->blockCount() < s->highestBlock() + 1) scheme = refCast<NTFSDefragScheme>(s->findTagged(TAG_ONDP));
        u8 bootSector[512] = {};
        if (!scheme) decodeFirstBlock(s, bootSector, sizeof bootSector, nullptr);
        u64 volumeSize = s->volumeSectors() * s->sourceSectorSize() / 512;
        if (s->isKind4() || volumeSize == 0) volumeSize = s->highestBlock() + 1;
        AreaInfo area;
        bool hasArea = findAreaByTag(areas, item.streamIndex, &area);
        bool primary = true, active = false;
        u32 type = recommendedPartitionType(s->fileSystemType(), item.start);
        if (imageMbr && imageMbr->isValid()) {
            primary = false;
            for (const MbrInfo::Entry& bytes : imageMbr->entries()) {
                PartitionEntry e = PartitionEntry::fromBytes(bytes.data());
                if (e.start != item.start) continue;
                primary = true;
                // The source's type stays (0x0C stays 0x0C) unless the place needs another.
                u32 kept = keptPartitionType(s->fileSystemType(), e.type, item.start);
                type = kept ? kept : e.type;
                active = e.bootFlag == PartitionEntry::ACTIVE;
            }
        }
        if (type == 0) type = 7;
        // the volume's room: what its file system says, but never less than the
        // blocks the stream holds or the partition the source's table gave it
        if (volumeSize < item.highest + 1) volumeSize = item.highest + 1;
        if (imageMbr && imageMbr->isValid() && (item.kind == 2 || item.kind == 3))
            for (const MbrInfo::Entry& bytes : imageMbr->entries()) {
                PartitionEntry e = PartitionEntry::fromBytes(bytes.data());
                if (e.start == item.start && e.count > volumeSize) volumeSize = e.count;
            }

        for (u32 t = 0; t < n; ++t) {
            TargetSlice& slice = item.slices[t];
            TargetPlan& plan = targetPlans[t];
            Ref<BlockDev> dev = targetDevices[t];
            if (!slice.copy) continue;
            if (!dev) {
                slice.copy = false;
                continue;
            }
            u64 newSize = volumeSize;
            if (hasArea && t < area.targetSizes.size()) newSize = area.targetSizes[t];
            u64 length = newSize;
            if (s->isKind4()) {
                slice.areaStart = 0;
            } else if (!s->isPartitionStream()) {
                slice.areaStart = item.start;
            } else if (plan.wholeDrive && (partitionStreams != 1 || newSize < dev->blockCount())) {
                if (!plan.partMan) {
                    u32 align = settings->getSectorAlignment();
                    u32 bs = dev->blockSize();
                    plan.partMan = (align != 0 && align != bs) ? PartMan::createAligned(dev, align / bs, align)
                                                               : PartMan::create(dev, bootAreaSize, 63, 255);
                }
                u64 room = plan.partMan ? plan.partMan->freeSpace(primary) : 0;
                if (newSize > room) newSize = room;
                u64 start = 0, size = 0;
                if (plan.partMan && newSize && plan.partMan->addPartition(newSize, type, primary, active) &&
                    plan.partMan->getPartition(plan.partMan->partitionCount() - 1, &start, &size)) {
                    slice.areaStart = start;
                    length = newSize < size ? newSize : size;
                } else {
                    logAt(LOG_ERROR)->str("Couldn't create partition!").endl();
                    logAt(LOG_ERROR)->str("Dropping partition for that target!").endl();
                    slice.copy = false;
                    counters(t)->errorCode.store(ERROR_TARGET_UNUSABLE);
                    continue;
                }
            } else {
                slice.areaStart = 0;
            }
            // in free space the volume has only the room up to the next partition
            if (!plan.wholeDrive && plan.createPartition && length > plan.room) length = plan.room;
            u64 deviceBlocks = dev->blockCount();
            if (slice.areaStart >= deviceBlocks || length == 0) {
                logAt(LOG_ERROR)
                    ->str("No room for stream ")
                    .hex()
                    .num(item.streamIndex)
                    .str(" on target ")
                    .num(t)
                    .endl();
                slice.copy = false;
                counters(t)->errorCode.store(ERROR_TARGET_UNUSABLE);
                continue;
            }
            if (length > deviceBlocks - slice.areaStart) length = deviceBlocks - slice.areaStart;
            if (scheme && (volumeSize > newSize || settings->getDefrag())) {
                slice.mapping = scheme;
                slice.finishing = scheme;
            } else if (!s->isKind4()) {
                slice.mapping = FATDefragScheme::fromBootSector(0, 0, newSize, bootSector);
            }
            slice.areaEnd = slice.areaStart + length - 1;
            // what the stream holds must fit the room it was given
            u64 needed = scheme && slice.mapping ? (scheme->packedEnd() + 1) * u64(scheme->sectorsPerCluster())
                                                 : item.highest + 1;
            if (!slice.mapping && needed > length) {
                logAt(LOG_ERROR)->str("Stream ").hex().num(item.streamIndex).str(" does not fit target ").num(t).endl();
                slice.copy = false;
                counters(t)->errorCode.store(ERROR_TARGET_UNUSABLE);
            }
        }
    }
    // A boot area or gap never reaches into a partition placed on the same target.
    for (u32 t = 0; t < n; ++t) {
        for (RestoreItem& other : items) {
            if (other.kind == 2 || other.kind == 3 || other.kind == 4) continue;
            TargetSlice& gap = other.slices[t];
            if (!gap.copy) continue;
            for (RestoreItem& part : items) {
                const TargetSlice& p = part.slices[t];
                if ((part.kind != 2 && part.kind != 3) || !p.copy || !overlaps(gap, p)) continue;
                if (p.areaStart > gap.areaStart) {
                    gap.areaEnd = p.areaStart - 1;
                } else {
                    logAt(LOG_WARNING)
                        ->str("Dropping area ")
                        .hex()
                        .num(other.streamIndex)
                        .str(" on target ")
                        .num(t)
                        .endl();
                    gap.copy = false;
                    break;
                }
            }
        }
    }
    logPlan();
    return true;
}

void ImageRestoreTask::planFreeSpaceTargets() {
    for (u32 t = 0; t < targetCount(); ++t) {
        TargetPlan& plan = targetPlans[t];
        Ref<BlockDev> dev = plan.medium ? plan.medium->device : nullptr;
        if (plan.wholeDrive || !dev) continue;
        plan.newStart = plan.medium->offset;
        plan.createPartition = true;
        u64 blocks = dev->blockCount();
        plan.room = blocks > plan.newStart ? blocks - plan.newStart : 0;
        Ref<Disk> disk = Disk::create(dev, String::create(""));
        if (!disk || disk->partitionCount() == 0) {
            plan.createPartition = false;
            continue;
        }
        for (u32 i = 0; i < disk->partitionCount(); ++i) {
            Ref<Partition> p = disk->getPartition(i);
            if (!p) continue;
            PartitionEntry e = p->entry();
            // the extended container is no neighbour: its logical partitions are
            if (e.type == 0x05 || e.type == 0x0F || e.type == 0x85) continue;
            u64 start = e.start, count = e.count;
            if (start <= plan.newStart && plan.newStart < start + count) {
                plan.createPartition = false;
                break;
            }
            if (start > plan.newStart && start - plan.newStart < plan.room) plan.room = start - plan.newStart;
        }
    }
}

void ImageRestoreTask::logPlan() {
    Ref<CharPrinter> out = logAt(LOG_INFO);
    out->hex();
    out->str("\nRestoration plan:\n").num(items.size()).str(" areas to restore\n");
    for (size_t k = 0; k < items.size(); ++k) {
        const RestoreItem& item = items[k];
        out->str("\nArea ").num(k).str(":\n");
        out->str("Stream ID:    ").num(item.streamIndex).str("\n");
        out->str("Stream start: ").num(item.start).str("\n");
        out->str("\nPer-target settings:\n");
        for (size_t t = 0; t < item.slices.size(); ++t) {
            const TargetSlice& s = item.slices[t];
            out->str("Target ").num(t).chr(':');
            if (s.copy)
                out->str("\nArea start:   ").num(s.areaStart).str("\n").str("Area end:     ").num(s.areaEnd).str("\n");
            else out->str("(not copied)\n");
        }
    }
    out->str("\nTarget plans:\n");
    for (size_t t = 0; t < targetPlans.size(); ++t) {
        const TargetPlan& p = targetPlans[t];
        out->str("Target ")
            .num(t)
            .str(" device: ")
            .str(p.medium && p.medium->name ? p.medium->name : String::create(""));
        out->str(":\n").str("Whole drive: ").num(p.wholeDrive ? 1 : 0).str("\n");
        if (p.createPartition)
            out->str("Creating primary partition from ").num(p.newStart).str(" with ").num(p.room).str(" sectors\n");
    }
    if (areas) printAreaInfoList(areas, out);
    out->endl();
}
