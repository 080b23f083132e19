/*
 * Decides where each stream of the image lands on each target, without copying anything.
 * planRestore gathers the wanted streams as items sorted by start, measures the targets that are
 * not whole drives, places every item on every target and last trims boot areas and gaps against
 * the placed partitions. The order counts: placeSlice reads the copy flags and boot area size set
 * by collectItems and the room found by planFreeSpaceTargets, and a target's PartMan receives its
 * partitions in item order. A stream that finds no room loses its slice on that target alone, and
 * planning goes on.
 */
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

// Both ends are inclusive: 0 to 62 overlaps 62 to 100 but not 63 to 100. A slice that was never
// placed has ALL_ONES64 at both ends, so callers test copy first.
bool overlaps(const TargetSlice& a, const TargetSlice& b) {
    return a.areaStart <= b.areaEnd && b.areaStart <= a.areaEnd;
}

// A target whose volumes keep their sizes gets the source's extended
// partition as it was, with the room behind its last logical partition; the
// partition maker takes it where the target holds it.
void keepSourceExtended(const Ref<PartMan>& partMan, const Ref<MbrInfo>& imageMbr, const Ref<TList<AreaInfo>>& areas,
                        u32 t) {
    if (!partMan || !imageMbr || !imageMbr->isValid()) return;
    for (u32 i = 0; areas && i < areas->size(); ++i) {
        const AreaInfo& a = areas->get(i);
        // One volume with a new size is enough to give up the old extended partition. An area that
        // lists no size for this target counts as unchanged.
        if (t < a.targetSizes.size() && a.targetSizes[t] != a.currentSize) return;
    }
    for (const MbrInfo::Entry& bytes : imageMbr->entries()) {
        PartitionEntry e = PartitionEntry::fromBytes(bytes.data());
        if (PartitionEntry::isExtendedType(e.type) && e.count) partMan->keepExtended(e.start, e.count);
    }
}

}  // namespace

bool ImageRestoreTask::planRestore() {
    Ref<ImageFileReader> image = accessor ? accessor->openImage(settings->getName()) : nullptr;
    if (!image) return false;
    // Comes before streamFacts, which looks up each stream's area, and with it the target sizes,
    // in this list.
    fitTargetSizes(areas);
    StreamCounts counts = collectItems(image);
    planFreeSpaceTargets();
    for (RestoreItem& item : items) {
        Ref<ImageStreamReader> s = image->openStream(item.streamIndex);
        if (!s) return false;
        StreamFacts facts = streamFacts(s, item);
        for (u32 t = 0; t < targetCount(); ++t) placeSlice(s, item, t, facts, counts);
    }
    trimGapsAtPartitions();
    logPlan();
    return true;
}

// The streams some target takes, in the order of their starts; the image's
// own table and the size of its boot area come with the first stream.
ImageRestoreTask::StreamCounts ImageRestoreTask::collectItems(const Ref<ImageFileReader>& image) {
    StreamCounts counts;
    toCopy.store(0);
    u32 n = targetCount();
    // 0xFFFFFFFF stands for no single stream chosen; the rules for whole drives and for the first
    // partition apply only then.
    u32 selected = source ? source->selectedStream() : 0xFFFFFFFF;
    bool firstPartition = true;
    items.clear();
    for (u32 i = 0; i < IMAGE_STREAM_LIMIT; ++i) {
        Ref<ImageStreamReader> s = image->openStream(i);
        // The first index that does not open is taken as the end of the image.
        if (!s) break;
        if (s->isPartitionStream()) {
            counts.partitionStreams += 1;
        } else if (i == 0) {
            u8 block[512];
            u64 number = ALL_ONES64;
            // The first block a stream holds need not be its block 0, and only block 0 of the disk
            // can carry the partition table.
            if (decodeFirstBlock(s, block, sizeof block, &number) && number == 0)
                imageMbr = MbrInfo::create(block, sizeof block);
            // Blocks count from 0, so a highest block of 62 makes a boot area of 63 sectors. An
            // image that starts with a partition stream keeps the default.
            counts.bootAreaSize = s->highestBlock() + 1;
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
            if (s->isRaw()) {
                // plain sectors: the image is the whole target
                copy = i == 0;
            } else if (s->isPartitionStream()) {
                // A chosen stream goes to every target. With none chosen, a whole drive takes
                // every partition stream, while any other target takes just the first one of kind
                // STREAM_PARTITION, passing over partition streams of other kinds before it.
                copy = selected == i ||
                       (selected == 0xFFFFFFFF && !whole && firstPartition && s->kind() == STREAM_PARTITION) ||
                       (selected == 0xFFFFFFFF && whole);
            } else {
                // Boot areas and gaps go to whole drives only. When there is an area list, just
                // the boot area at sector 0 is taken; without one the gaps go along as well.
                copy = whole && ((i == 0 && s->start() == 0) || !areas);
            }
            item.slices[t].copy = copy;
            any = any || copy;
        }
        if (any) {
            // Counted once however many targets take the stream, which matches copied: that grows
            // by the furthest target's blocks, not by the sum.
            toCopy.store(toCopy.load() + s->blockCount());
            items.push_back(item);
        }
        // Cleared even when no target took the stream, so the first partition means the first in
        // the image, not the first one copied.
        if (s->kind() == STREAM_PARTITION) firstPartition = false;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const RestoreItem& a, const RestoreItem& b) { return a.start < b.start; });
    return counts;
}

// What every target's slice of a stream starts from: the volume's plans, its
// room and the partition entry it gets.
ImageRestoreTask::StreamFacts ImageRestoreTask::streamFacts(const Ref<ImageStreamReader>& s, const RestoreItem& item) {
    StreamFacts f;
    // The NTFS plan is looked up only when the stream leaves blocks out: with highest block 999, a
    // stream of 600 blocks may have one, while a stream of 1000 blocks is full and goes without.
    if (s->blockCount() < s->highestBlock() + 1) f.scheme = refCast<NTFSDefragScheme>(s->findTagged(TAG_ONDP));
    if (!f.scheme) decodeFirstBlock(s, f.bootSector, sizeof f.bootSector, nullptr);
    f.volumeSize = s->volumeSectors() * s->sourceSectorSize() / 512;
    if (s->isRaw() || f.volumeSize == 0) f.volumeSize = s->highestBlock() + 1;
    f.hasArea = findAreaByTag(areas, item.streamIndex, &f.area);
    // A first choice from file system and position; an entry of the image's table with the same
    // start replaces it below.
    f.type = recommendedPartitionType(s->fileSystemType(), item.start);
    if (imageMbr && imageMbr->isValid()) {
        // With a valid table, a stream is logical unless one of the table's entries starts exactly
        // where the stream does. Without a valid table it stays primary.
        f.primary = false;
        for (const MbrInfo::Entry& bytes : imageMbr->entries()) {
            PartitionEntry e = PartitionEntry::fromBytes(bytes.data());
            if (e.start != item.start) continue;
            f.primary = true;
            // The source's type stays (0x0C stays 0x0C) unless the place needs another.
            u32 kept = keptPartitionType(s->fileSystemType(), e.type, item.start);
            f.type = kept ? kept : e.type;
            f.active = e.bootFlag == PartitionEntry::ACTIVE;
        }
    }
    // Type 0 marks an unused entry in an MBR, so the partition would not be seen as one.
    if (f.type == 0) f.type = 7;
    // the volume's room: what its file system says, but never less than the
    // blocks the stream holds or the partition the source's table gave it
    if (f.volumeSize < item.highest + 1) f.volumeSize = item.highest + 1;
    if (imageMbr && imageMbr->isValid() && (item.kind == STREAM_PARTITION || item.kind == STREAM_BOOT_PARTITION))
        for (const MbrInfo::Entry& bytes : imageMbr->entries()) {
            PartitionEntry e = PartitionEntry::fromBytes(bytes.data());
            // The table can only enlarge the volume: a file system of 100000 sectors in an entry
            // of 100008 gets 100008, while a smaller entry changes nothing.
            if (e.start == item.start && e.count > f.volumeSize) f.volumeSize = e.count;
        }
    return f;
}

// Where the stream goes on target t, and with which plan; a target that
// cannot take it drops the slice and is marked unusable.
void ImageRestoreTask::placeSlice(const Ref<ImageStreamReader>& s, RestoreItem& item, u32 t, const StreamFacts& f,
                                  const StreamCounts& counts) {
    TargetSlice& slice = item.slices[t];
    TargetPlan& plan = targetPlans[t];
    Ref<BlockDev> dev = targetDevices[t];
    if (!slice.copy) return;
    if (!dev) {
        slice.copy = false;
        return;
    }
    // neededEnd: the sectors up to where the stream would have to end on the target
    auto unusable = [&](u64 neededEnd) {
        slice.copy = false;
        counters(t)->errorCode.store(ERROR_TARGET_UNUSABLE);
        std::atomic<u64>& needed = counters(t)->neededSectors;
        // Keeps the largest demand of all the target's streams: after 5000, a call with 3000
        // leaves 5000.
        needed.store(std::max(needed.load(), neededEnd));
    };
    u64 newSize = f.volumeSize;
    // The size set for this target replaces the source's; a target without an entry in the list
    // keeps the source's size.
    if (f.hasArea && t < f.area.targetSizes.size()) newSize = f.area.targetSizes[t];
    u64 length = newSize;
    // Raw data starts at sector 0, and boot areas and gaps keep their source position. On a whole
    // drive a partition gets its place from PartMan, except when it is the image's only one and at
    // least as large as the drive: then, as on a target that is no whole drive, it starts at 0.
    if (s->isRaw()) {
        slice.areaStart = 0;
    } else if (!s->isPartitionStream()) {
        slice.areaStart = item.start;
    } else if (plan.wholeDrive && (counts.partitionStreams != 1 || newSize < dev->blockCount())) {
        // Made once per target, at its first partition, and kept in the plan so that later
        // partitions are fitted around the earlier ones.
        if (!plan.partMan) {
            u32 align = settings->getSectorAlignment();
            u32 bs = dev->blockSize();
            // The alignment is given in bytes and handed over in blocks too: 1048576 with blocks
            // of 512 makes 2048. With 0, or just one block, the layout follows the image's boot
            // area size instead.
            plan.partMan = (align != 0 && align != bs) ? PartMan::createAligned(dev, align / bs, align)
                                                       : PartMan::create(dev, counts.bootAreaSize, 63, 255);
            keepSourceExtended(plan.partMan, imageMbr, areas, t);
        }
        u64 room = plan.partMan ? plan.partMan->freeSpace(f.primary) : 0;
        u64 wanted = newSize;
        // A volume too large for the free space gets a smaller partition instead of failing at
        // once; wanted keeps the full size for the report if no partition can be made.
        if (newSize > room) newSize = room;
        u64 start = 0, size = 0;
        // The partition just added is the last one. Its start and size are read back because
        // PartMan settles them, and a size below the request shortens the slice.
        if (plan.partMan && newSize && plan.partMan->addPartition(newSize, f.type, f.primary, f.active) &&
            plan.partMan->getPartition(plan.partMan->partitionCount() - 1, &start, &size)) {
            slice.areaStart = start;
            length = newSize < size ? newSize : size;
        } else {
            logAt(LOG_ERROR)->str("Couldn't create partition!").endl();
            logAt(LOG_ERROR)->str("Dropping partition for that target!").endl();
            // behind what the target holds already
            return unusable(std::max(dev->blockCount(), counters(t)->neededSectors.load()) + wanted);
        }
    } else {
        slice.areaStart = 0;
    }
    // in free space the volume has only the room up to the next partition
    if (!plan.wholeDrive && plan.createPartition && length > plan.room) length = plan.room;
    u64 deviceBlocks = dev->blockCount();
    // Must come before the subtraction below, which would wrap for a start behind the device's
    // end. It also keeps length above 0, so areaEnd never falls before areaStart.
    if (slice.areaStart >= deviceBlocks || length == 0) {
        logAt(LOG_ERROR)->str("No room for stream ").hex().num(item.streamIndex).str(" on target ").num(t).endl();
        return unusable(slice.areaStart + newSize);
    }
    if (length > deviceBlocks - slice.areaStart) length = deviceBlocks - slice.areaStart;
    // Blocks are relocated when the volume shrinks, say from 2000 sectors to 1500, or when
    // defragmentation is asked for. A volume that keeps its size or grows does not need the NTFS
    // plan.
    if (f.scheme && (f.volumeSize > newSize || settings->getDefrag())) {
        slice.mapping = f.scheme;
        slice.finishing = f.scheme;
    } else if (!s->isRaw()) {
        slice.mapping = FATDefragScheme::fromBootSector(0, 0, newSize, f.bootSector);
    }
    // Inclusive: a start of 2048 and a length of 1000 end at 3047.
    slice.areaEnd = slice.areaStart + length - 1;
    // what the stream holds must fit the room it was given
    u64 needed =
        f.scheme && slice.mapping ? (f.scheme->packedEnd() + 1) * u64(f.scheme->sectorsPerCluster()) : item.highest + 1;
    // Without a mapping every block keeps its offset in the volume, so the highest one decides:
    // block 1499 needs 1500 sectors, and a length of 1000 drops the slice.
    if (!slice.mapping && needed > length) {
        logAt(LOG_ERROR)->str("Stream ").hex().num(item.streamIndex).str(" does not fit target ").num(t).endl();
        unusable(slice.areaStart + needed);
    }
}

// A boot area or gap never reaches into a partition placed on the same target.
void ImageRestoreTask::trimGapsAtPartitions() {
    // Waits until every item is placed, because a partition later in the list can reach into an
    // earlier gap too.
    for (u32 t = 0; t < targetCount(); ++t) {
        for (RestoreItem& other : items) {
            if (other.kind == STREAM_PARTITION || other.kind == STREAM_BOOT_PARTITION || other.kind == STREAM_RAW)
                continue;
            TargetSlice& gap = other.slices[t];
            if (!gap.copy) continue;
            for (RestoreItem& part : items) {
                const TargetSlice& p = part.slices[t];
                if ((part.kind != STREAM_PARTITION && part.kind != STREAM_BOOT_PARTITION) || !p.copy ||
                    !overlaps(gap, p))
                    continue;
                // A gap from 0 to 2047 with a partition at 63 is cut to 0 to 62, and further
                // partitions can cut it again. When the partition starts at or before the gap,
                // nothing is left in front of it and the gap is dropped; the target stays usable.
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
}

void ImageRestoreTask::planFreeSpaceTargets() {
    for (u32 t = 0; t < targetCount(); ++t) {
        TargetPlan& plan = targetPlans[t];
        Ref<BlockDev> dev = plan.medium ? plan.medium->device : nullptr;
        if (plan.wholeDrive || !dev) continue;
        plan.newStart = plan.medium->offset;
        // Free space is assumed until the device turns out to have no partitions or one of them
        // covers newStart.
        plan.createPartition = true;
        u64 blocks = dev->blockCount();
        // An offset at or behind the device's end gives no room instead of a wrapped difference.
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
            // The partition's first sector counts as inside, so a target that is an existing
            // partition gets no new entry. The room found so far no longer matters, as it is used
            // only with createPartition.
            if (start <= plan.newStart && plan.newStart < start + count) {
                plan.createPartition = false;
                break;
            }
            // The nearest start behind newStart wins in whatever order partitions come: from 5000,
            // one at 9000 leaves 4000 sectors and one at 7000 then leaves 2000.
            if (start > plan.newStart && start - plan.newStart < plan.room) plan.room = start - plan.newStart;
        }
    }
}

void ImageRestoreTask::logPlan() {
    Ref<CharPrinter> out = logAt(LOG_INFO);
    // Set once for the whole plan: sectors, counts and target numbers are all printed in
    // hexadecimal.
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
            // A slice dropped during placing or trimming reads the same here as one that was never
            // wanted; the reason stands in the log lines before the plan.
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
