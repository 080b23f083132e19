/*
 * Builds the sorted set of source ranges that a copy will read, each with one shift per target.
 * planTargets drives it: it checks sizes, lays out new partition tables where targets need them,
 * plans each volume through its file system analyser, then adds the areas around the partitions.
 * Volumes are cut into pieces on which every target's shift stays constant. A target that cannot
 * take its part is flagged in broken and its shifts become SKIP, while the other targets go on.
 * Failures of the whole task leave planTargets before the state turns to STATE_COPYING.
 */
#include <algorithm>
#include "platform/blockdevsvc/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/fs/fat/FATDefragScheme.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "copycore/multicopy/NTFSPlanCover.h"
#include "copycore/tags/OperationPair.h"
#include "copycore/tags/ShiftOperation.h"
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "copycore/source/SourceDevices.h"

bool MultiLeanCopyTaskImpl::findAreaInfo(u64 start, AreaInfo* out) { return findAreaByTag(areas, start, out); }

// Both ends are inclusive, so a one-sector range has end equal to start. The set compares only the
// ends: adding the same ends again with other deltas leaves the first entry as it was.
void MultiLeanCopyTaskImpl::addRange(u64 start, u64 end, const std::vector<u64>& deltas) {
    if (end < start) return;
    CopyRange r;
    r.start = start;
    r.end = end;
    r.deltas = deltas;
    plan.insert(r);
}

void MultiLeanCopyTaskImpl::refuseTarget(u32 t, const char* why) {
    if (t >= targetCount) return;
    // The exchange reports a target once: later refusals of the same target find the flag already
    // set and log nothing.
    if (!broken[t].exchange(true)) logAt(LOG_ERROR)->str(why).hex().num(t).endl();
}

// Refusals can come after ranges were added with a real delta for that target, so this must run
// once more after the last possible refusal.
void MultiLeanCopyTaskImpl::keepRefusedTargetsOff() {
    bool any = false;
    for (u32 t = 0; t < targetCount; ++t) any |= broken[t].load();
    if (!any) return;
    CopyRangeSet kept;
    // Set elements cannot be changed in place, so each range is copied and the set rebuilt. The
    // order ignores deltas, so no range is lost on the way.
    for (CopyRange r : plan) {
        // Short delta lists mean 0 for the missing targets; padding with 0 keeps that meaning and
        // makes room for SKIP at index t.
        r.deltas.resize(targetCount, 0);
        for (u32 t = 0; t < targetCount; ++t)
            if (broken[t].load()) r.deltas[t] = CopyRange::SKIP;
        kept.insert(r);
    }
    plan.swap(kept);
}

// Adds every primary and logical partition to each target's maker, in source order. One partition
// that fails on one target ends the whole attempt, and the caller starts over with fresh makers.
// Modes 0 and 1 ask for the wanted size, mode 2 may shrink it down to the current size, mode 3
// down to the minimum.
bool MultiLeanCopyTaskImpl::addTargetPartitions(u32 mode, u64 cylinders) {
    const u64 CYLINDER = 16065;
    for (const Ref<Partition>& p : sortedSource) {
        if (!p->isPrimary() && !p->isLogical()) continue;
        PartitionEntry e = p->entry();
        bool active = e.bootFlag == PartitionEntry::ACTIVE;
        AreaInfo area;
        bool hasArea = findAreaInfo(e.start, &area);
        for (u32 t = 0; t < targetCount; ++t) {
            if (!partitionMakers[t]) continue;
            u64 wanted = t < area.targetSizes.size() ? area.targetSizes[t] : e.count;
            u64 size = e.count;
            if (hasArea) {
                // The comparison keeps the unsigned subtraction from wrapping. With wanted 100000
                // and 2 cylinders, less is 100000 - 32130 = 67870; in mode 2 a current size of
                // 80000 would then win.
                u64 less = wanted > cylinders * CYLINDER ? wanted - cylinders * CYLINDER : 0;
                if (mode == 2) size = std::max(area.currentSize, less);
                else if (mode == 3) size = std::max(area.minimumSize, less);
                else size = wanted;
            }
            u64 free = partitionMakers[t]->freeSpace(p->isPrimary());
            // Without an area the free space alone bounds the partition.
            u64 limit = hasArea ? std::min(area.maximumSize, free) : free;
            size = std::min(size, limit);
            // Raising the size back to the minimum can push it over the limit again, which is how
            // the test below notices that even the smallest size does not fit.
            if (hasArea) size = std::max(size, area.minimumSize);
            if (size > limit || size == 0) {
                logAt(LOG_INFO)->str("Target too small to resize on ").hex().num(t).endl();
                return false;
            }
            if (!partitionMakers[t]->addPartition(size, e.type, p->isPrimary(), active)) {
                logAt(LOG_WARNING)->str("Partition could not be created on ").hex().num(t).endl();
                return false;
            }
        }
    }
    return true;
}

// Tries up to four layouts, from most to least wanted, and keeps the makers of the first that
// succeeds. On false the makers hold a partial layout, so the caller must not go on with them.
bool MultiLeanCopyTaskImpl::createTargetPartitions(const std::vector<Ref<Partition>>& sorted) {
    sortedSource = sorted;
    // An extended container may sort first, so the loop below looks for the first primary or
    // logical partition instead; 63 stands in only when there are no partitions.
    u64 firstStart = sorted.empty() ? 63 : sorted.front()->entry().start;
    for (const Ref<Partition>& p : sorted)
        if (p->isPrimary() || p->isLogical()) {
            firstStart = p->entry().start;
            break;
        }
    u64 j = 1;
    for (u32 mode = 0; mode < 4; ++mode) {
        // Makers keep the partitions added so far, so every attempt needs new ones.
        partitionMakers.assign(targetCount, nullptr);
        for (u32 t = 0; t < targetCount; ++t) {
            const Ref<BlockDev>& d = targetDevices[t];
            // Mode 1 is the attempt without alignment; modes 2 and 3 go back to the aligned layout
            // while they shrink the partitions.
            if (alignBytes != 0 && alignBytes != d->blockSize() && mode != 1)
                partitionMakers[t] = PartMan::createAligned(d, firstStart, alignBytes);
            else partitionMakers[t] = PartMan::create(d, firstStart, 63, 255);
        }
        if (addTargetPartitions(mode, j)) return true;
        if (mode == 0) {
            logAt(LOG_INFO)->str("Dropping partition alignment").endl();
        } else if (mode == 1) {
            logAt(LOG_INFO)->str("decreasing sizes of previous parititons (>= CURRENT)").endl();
            if (j < 10) {
                ++j;
                mode = 0;
            } else {
                j = 1;
            }
        } else if (mode == 2) {
            logAt(LOG_INFO)->str("decreasing sizes of previous partitions (< CURRENT)").endl();
            if (j < 10) {
                ++j;
                // Set one below the mode to repeat, because the loop's increment follows. Mode 2
                // thus runs with j from 1 to 10, giving up 16065 to 160650 sectors per partition.
                mode = 1;
            }
        } else {
            logAt(LOG_INFO)->str("could not find enough space for this partition. Unpredictable behavior.").endl();
        }
    }
    return false;
}

// Makes the complete plan before any copying state is set. An early return comes after a failed
// task, so the state must not be touched on those paths.
void MultiLeanCopyTaskImpl::planTargets() {
    if (!checkTargetSizes()) return;
    plan.clear();
    postNeeded = false;
    partitionMakers.clear();
    volumeOperations.clear();
    u64 sourceCount = sourceDevice->blockCount();
    Ref<Disk> disk = Disk::create(sourceDevice, String::create(""));
    // No first partition means the source is treated as a single volume starting at sector 0, on
    // the targets too.
    Ref<Partition> first = disk ? disk->getPartition(0) : nullptr;
    if (first) {
        if (!planPartitions(disk)) return;
    } else {
        std::vector<u64> starts(targetCount, 0), sizes(targetCount, sourceCount);
        if (areas && areas->size() > 0)
            for (u32 t = 0; t < targetCount; ++t) {
                const AreaInfo& a = areas->get(0);
                // A wanted size of 0 counts as not given and leaves the source's size in place.
                if (t < a.targetSizes.size() && a.targetSizes[t] != 0) sizes[t] = a.targetSizes[t];
            }
        planVolume(sourceDevice, 0, starts, sizes);
    }
    keepRefusedTargetsOff();
    u64 total = 0;
    // Each range counts once, however many targets receive it. A range that is SKIP for every
    // target is still in this sum.
    for (const CopyRange& r : plan) total += r.length();
    plannedSectors = total;
    logAt(LOG_INFO)->str("Overall number of sectors to copy: ").hex().num(total).endl();
    if (refuseSmallTargets()) return;
    state = STATE_COPYING;
}

// The sectors to copy and the block sizes; false (the task failed) when a
// target's block size is not the source's.
bool MultiLeanCopyTaskImpl::checkTargetSizes() {
    u64 sourceCount = sourceDevice->blockCount();
    logAt(LOG_INFO)->str("NoSkip: ").hex().num(usedAreasOnly ? 0 : 1).endl();
    logAt(LOG_INFO)->str("Source sectors: ").hex().num(sourceCount).endl();
    logAt(LOG_INFO)->str("Number of targets: ").hex().num(targetCount).endl();
    u64 largest = 0, smallest = ALL_ONES64;
    bool sameBlockSize = sourceBlockSize != 0;
    for (u32 t = 0; t < targetCount; ++t) {
        u64 n = targetDevices[t]->blockCount();
        logAt(LOG_INFO)->str("Number of sectors of target ").hex().num(t).str(": ").num(n).endl();
        largest = std::max(largest, n);
        smallest = std::min(smallest, n);
        if (targetDevices[t]->blockSize() != sourceBlockSize) sameBlockSize = false;
    }
    // Sectors beyond the largest target have nowhere to go at the same offset, so the smaller of
    // the two counts is the overall size.
    toCopy = std::min(sourceCount, largest);
    copied = 0;
    copyDone = false;
    verifyDone = false;
    logAt(LOG_INFO)->str("Number of overall sectors: ").hex().num(toCopy.load()).endl();
    // Every offset of the passes counts in the source's blocks.
    if (!sameBlockSize) {
        logAt(LOG_ERROR)->str("Targets must have the block size of the source").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return false;
    }
    // With areas given, a target smaller than the source can only work if free space is left out,
    // so this overrides the caller's choice of copying every sector.
    if (smallest < sourceCount && areas) usedAreasOnly = true;
    return true;
}

// A partitioned source: the target tables, each volume's plan, and the
// ranges between and in front of the partitions.
bool MultiLeanCopyTaskImpl::planPartitions(const Ref<Disk>& disk) {
    std::vector<Ref<Partition>> sorted = sortedPartitions(disk);
    if (hasDynamicDiskPartition(disk)) {
        // Runs after checkTargetSizes and so also undoes its switch to used areas. The gaps still
        // need an empty areas list to be copied, as planBetweenPartitions tests both.
        usedAreasOnly = false;
        defragment = false;
        copyGaps = true;
    }
    // Only whole-device targets get new tables.
    if (areas) {
        bool whole = false;
        // An offset of ALL_ONES64 marks a target that is a whole device.
        for (u32 t = 0; t < targetCount; ++t) whole |= targets->get(t)->offset == ALL_ONES64;
        if (whole && !createTargetPartitions(sorted)) {
            // A partition left out would be lost on the target.
            logAt(LOG_ERROR)->str("The source's partitions do not fit the targets").endl();
            failTask(ERROR_TARGET_UNUSABLE);
            return false;
        }
        // createTargetPartitions makes a maker for every target. Dropping those of the other
        // targets lets their volumes stay at the source's offsets below.
        for (u32 t = 0; t < partitionMakers.size(); ++t)
            if (targets->get(t)->offset != ALL_ONES64) partitionMakers[t] = nullptr;
    }
    std::vector<CopyRange> noted;
    u32 index = 0;
    for (const Ref<Partition>& p : sorted) {
        PartitionEntry e = p->entry();
        logAt(LOG_INFO)->str("Start: ").hex().num(e.start).endl();
        logAt(LOG_INFO)->str("Size: ").hex().num(e.count).endl();
        if (!p->isPrimary() && !p->isLogical()) continue;
        // Must count the same partitions in the same order as addTargetPartitions, since
        // getPartition finds the new partition by this number. Extended containers take no number;
        // empty entries do.
        u32 i = index++;
        if (e.count == 0) continue;
        CopyRange r;
        r.start = e.start;
        // Widened before adding so that an end beyond 32 bits does not wrap. Start 63 with 1000
        // sectors ends at 1062.
        r.end = u64(e.start) + e.count - 1;
        noted.push_back(r);
        // The source's position and size are the defaults; only targets with a maker get them
        // replaced.
        std::vector<u64> starts(targetCount, e.start), sizes(targetCount, e.count);
        bool found = true;
        for (u32 t = 0; t < targetCount; ++t) {
            if (t >= partitionMakers.size() || !partitionMakers[t]) continue;
            if (!partitionMakers[t]->getPartition(i, &starts[t], &sizes[t])) found = false;
        }
        if (!found) {
            logAt(LOG_FATAL)->str("New partition not found :(").endl();
            failTask(ERROR_TARGET_UNUSABLE);
            return false;
        }
        planVolume(p, e.start, starts, sizes);
    }
    planBetweenPartitions(disk, noted);
    return true;
}

// The gaps between the partitions, or only the boot area and the extended
// tables when the gaps are not copied.
void MultiLeanCopyTaskImpl::planBetweenPartitions(const Ref<Disk>& disk, const std::vector<CopyRange>& noted) {
    u64 sourceCount = sourceDevice->blockCount();
    // Not tested for null because planTargets comes here only after finding partition 0.
    Ref<Partition> first = disk->getPartition(0);
    if (copyGaps && !areas) {
        u64 cursor = 0;
        for (const CopyRange& r : noted) {
            if (cursor < r.start) addRange(cursor, r.start - 1, {});
            // The maximum keeps the cursor from moving back when partitions overlap. With
            // partitions 63-1062 and 2048-4095 on 8192 sectors, the gaps are 0-62, 1063-2047 and,
            // from the tail below, 4096-8191.
            cursor = std::max(cursor, r.end + 1);
        }
        if (!noted.empty() && cursor < sourceCount && noted.back().start < toCopy.load())
            addRange(cursor, sourceCount - 1, {});
    } else {
        logAt(LOG_INFO)->str("Skipping inter-partition areas").endl();
        u32 firstStart = first->entry().start;
        // The test avoids 0 - 1 wrapping to a huge end when the first partition starts at sector
        // 0.
        if (firstStart > 0) addRange(0, firstStart - 1, {});
        // A target with a new table has its own extended records.
        std::vector<u64> tableDeltas;
        if (areas) {
            tableDeltas.assign(targetCount, 0);
            for (u32 t = 0; t < targetCount && t < partitionMakers.size(); ++t)
                if (partitionMakers[t]) tableDeltas[t] = CopyRange::SKIP;
        }
        // Partition 0 is left out because everything in front of it is already in the range from
        // sector 0.
        for (u32 i = 1; i < disk->partitionCount(); ++i) {
            Ref<Partition> p = disk->getPartition(i);
            if (!p || !p->isLogical()) continue;
            // The extended table in front of a logical partition.
            u64 table = p->ptLocation(), start = p->entry().start;
            // With the table at 2048 and the partition at 2111, sectors 2048 to 2110 are added.
            if (table < start) addRange(table, start - 1, tableDeltas);
        }
    }
}

// Finds the highest target sector the plan would write and compares it with the device. Returns
// true when the task has failed: at the first target too small if there are no areas, otherwise
// only when no target is left.
bool MultiLeanCopyTaskImpl::refuseSmallTargets() {
    // No write may land past a target's end: a target that cannot hold its
    // part of the plan would lose the end of the source.
    bool anyLeft = false;
    for (u32 t = 0; t < targetCount; ++t) {
        u64 count = targetDevices[t]->blockCount();
        u64 usedEnd = 0;
        for (const CopyRange& r : plan) {
            u64 d = r.delta(t);
            // Wrapping addition handles moves towards the front: end 999 with a delta of -100
            // gives 900 sectors needed. SKIP must stay out, as adding it would give a meaningless
            // end.
            if (d != CopyRange::SKIP) usedEnd = std::max(usedEnd, r.end + d + 1);
        }
        if (usedEnd > count && !broken[t].load()) {
            logAt(LOG_ERROR)
                ->str("Target ")
                .hex()
                .num(t)
                .str(" too small: ")
                .num(count)
                .str(" sectors, the source uses ")
                .num(usedEnd)
                .endl();
            counters[t].neededSectors = usedEnd;
            // Without a resize plan nothing can make the copy fit.
            if (!areas) {
                failTask(ERROR_TARGET_UNUSABLE);
                return true;
            }
            refuseTarget(t, "Refused target ");
        }
        if (!broken[t].load()) anyLeft = true;
    }
    // Repeated because targets may have been refused just above, after the first call in
    // planTargets.
    keepRefusedTargetsOff();
    if (!anyLeft) {
        logAt(LOG_ERROR)->str("No target can take the copy").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return true;
    }
    return false;
}

// One volume's placement on every target while its areas are added.
struct MultiLeanCopyTaskImpl::VolumeTargets {
    u64 volumeStart;
    // References to the caller's vectors, which must outlive this object.
    const std::vector<u64>& targetStarts;
    const std::vector<u64>& targetSizes;
    // One entry per target; null means the volume stays at its source position there.
    std::vector<Ref<TaggedOperation>> operations;
    // Every target gets a relocation plan of its own, made for its own end.
    std::vector<Ref<NTFSDefragScheme>> ntfsPlans;
    std::vector<std::unique_ptr<NTFSPlanCover>> covers;
    // The copied NTFS backup boot sector beyond the clusters is written anew
    // by the resize; anything else past a target's new end would be lost.
    u64 rebuiltFrom = ALL_ONES64;
};

// The order matters: the NTFS plans must exist before placeVolume joins them to the shifts, and
// both must be ready before the areas are cut into pieces. Without an analyser the used sectors
// are unknown, so every target is refused.
void MultiLeanCopyTaskImpl::planVolume(const Ref<BlockDev>& volume, u64 volumeStart,
                                       const std::vector<u64>& targetStarts, const std::vector<u64>& targetSizes) {
    VolumeTargets v{volumeStart, targetStarts, targetSizes, {}, {}, {}};
    v.operations.resize(targetCount);
    v.ntfsPlans.resize(targetCount);
    v.covers.resize(targetCount);
    Ref<RangeBlockDev> view = createRangeBlockDev(volume, false, 0, ALL_ONES64);
    Ref<FSAnalyzer> fs = view ? FSAnalyzer::detect(view) : nullptr;
    if (!fs) {
        logAt(LOG_ERROR)->str("No analyser for the volume at ").hex().num(volumeStart).endl();
        for (u32 t = 0; t < targetCount; ++t) refuseTarget(t, "Volume cannot be planned on target ");
        return;
    }
    fs->reset(usedAreasOnly);
    u64 total = fs->getTotalBlocks();
    s32 type = fs->getType();
    if (type == FS_NTFS) planNTFS(fs, total, targetStarts, targetSizes, &v.ntfsPlans);
    if (placeVolume(view, type, volume->blockCount(), v)) {
        // Relocated volumes are copied cluster by cluster: free clusters
        // copied in place would land on moved data.
        fs->setMergeGap(0);
        fs->reset(true);
    }
    // The last sector the file system reports. A volume at 2048 with a total of 1000 gives 3047;
    // from there on, sectors past a target's end are skipped without refusing the target.
    if (type == FS_NTFS && total > 0) v.rebuiltFrom = volumeStart + total - 1;
    addVolumeAreas(fs, volume->blockCount(), v);
}

// Joins the operations that lead from a source sector to its place on each target. Returns true
// only for NTFS plans; a shift or a larger FAT volume alone does not force the used-areas copy.
bool MultiLeanCopyTaskImpl::placeVolume(const Ref<BlockDev>& view, s32 type, u64 volumeBlocks, VolumeTargets& v) {
    bool anyPlan = false;
    for (u32 t = 0; t < targetCount; ++t) {
        u64 size = t < v.targetSizes.size() ? v.targetSizes[t] : 0;
        u64 start = t < v.targetStarts.size() ? v.targetStarts[t] : v.volumeStart;
        // Unsigned difference: a move towards the front wraps and comes out right when added to a
        // sector.
        if (start - v.volumeStart != 0) v.operations[t] = ShiftOperation::create(start - v.volumeStart);
        if ((type == FS_FAT16 || type == FS_FAT32) && size != 0 && size > volumeBlocks) {
            Ref<FATFileSystem> fat = FATFileSystem::checkMount(view);
            Ref<FATDefragScheme> scheme = fat ? fat->createDefragScheme(0, 0, size) : nullptr;
            if (scheme) v.operations[t] = sequence(v.operations[t], scheme);
        }
        if (v.ntfsPlans[t]) {
            v.operations[t] = sequence(v.operations[t], v.ntfsPlans[t]);
            // Keyed by target and new start, since one target can hold several relocated volumes.
            volumeOperations[{t, start}] = v.ntfsPlans[t];
            v.covers[t].reset(new NTFSPlanCover(v.ntfsPlans[t]));
            anyPlan = true;
        }
    }
    return anyPlan;
}

// Fills d with one delta per target for the sectors from s on and returns how many of them, at
// most len, share these deltas. The length only shrinks from target to target, so deltas found
// earlier stay valid for the shorter piece.
u64 MultiLeanCopyTaskImpl::pieceDeltas(const VolumeTargets& v, u64 s, u64 len, std::vector<u64>& d) {
    d.assign(targetCount, 0);
    for (u32 t = 0; t < targetCount; ++t) {
        if (broken[t].load()) {
            d[t] = CopyRange::SKIP;
            continue;
        }
        u64 delta = 0;
        if (v.operations[t]) {
            SectorShift m = v.operations[t]->mapSector(s - v.volumeStart);
            delta = m.delta;
            // A length of 0 would keep addVolumeAreas from ever advancing.
            if (m.count == 0) m.count = 1;
            len = std::min(len, m.count);
        }
        if (t >= v.targetSizes.size()) {
            d[t] = delta;
            continue;
        }
        u64 limit = (t < v.targetStarts.size() ? v.targetStarts[t] : v.volumeStart) + v.targetSizes[t];
        if (s + delta >= limit) {
            if (s < v.rebuiltFrom) {
                logAt(LOG_ERROR)
                    ->str("Used sectors at ")
                    .hex()
                    .num(s)
                    .str(" lie past the new end of the volume")
                    .endl();
                refuseTarget(t, "Refused target ");
            }
            d[t] = CopyRange::SKIP;
            continue;
        }
        d[t] = delta;
        // Cuts the piece at the target's end so that the next call starts exactly there and
        // decides between refusal and skipping. With s 100, delta 0, length 50 and limit 120, the
        // piece is 20 sectors long.
        if (s + delta + len > limit) len = limit - delta - s;
    }
    refuseUnmovedOverMoved(v, s, len, d);
    return len;
}

// Needs the final length, so pieceDeltas calls it last. Such sectors would share their place on
// the target with relocated data, and one of the two would be overwritten.
void MultiLeanCopyTaskImpl::refuseUnmovedOverMoved(const VolumeTargets& v, u64 s, u64 len, std::vector<u64>& d) {
    for (u32 t = 0; t < targetCount; ++t) {
        if (!v.covers[t] || d[t] == CopyRange::SKIP) continue;
        u64 spc = v.ntfsPlans[t]->sectorsPerCluster();
        u64 r = s - v.volumeStart;
        // Sectors become an inclusive cluster range: with 8 sectors per cluster, offset 20 and
        // length 10 touch clusters 2 to 3.
        if (spc == 0 || !v.covers[t]->unmovedOverMoved(r / spc, (r + len - 1) / spc)) continue;
        logAt(LOG_ERROR)
            ->str("Used sectors at ")
            .hex()
            .num(s)
            .str(" are not relocated but lie where relocated data goes")
            .endl();
        refuseTarget(t, "Refused target ");
        d[t] = CopyRange::SKIP;
    }
}

// Turns the analyser's areas, relative to the volume, into ranges in source sectors. Areas that
// are reversed, outside the volume or overlapping an earlier one are dropped with a warning; one
// that runs past the end is shortened.
void MultiLeanCopyTaskImpl::addVolumeAreas(const Ref<FSAnalyzer>& fs, u64 volumeBlocks, const VolumeTargets& v) {
    u64 previousEnd = 0;
    bool anyArea = false;
    BlockArea area;
    while (checkRunning() && fs->next(&area)) {
        if (area.isNone()) break;
        // The areas come from the source's own structures: keep them inside the volume and in order.
        if (area.last < area.first || area.first >= volumeBlocks || (anyArea && area.first <= previousEnd)) {
            logAt(LOG_WARNING)
                ->str("Area out of order or outside the volume: ")
                .hex()
                .num(area.first)
                .str(" ")
                .num(area.last)
                .endl();
            continue;
        }
        if (area.last >= volumeBlocks) area.last = volumeBlocks - 1;
        anyArea = true;
        previousEnd = area.last;
        u64 s = area.first + v.volumeStart, e = area.last + v.volumeStart;
        std::vector<u64> d, next;
        while (s <= e) {
            u64 len = pieceDeltas(v, s, e - s + 1, d);
            // Neighbouring pieces with equal deltas are joined into one range. This look-ahead may
            // itself refuse a target; the deltas then differ and the piece ends, and the real
            // delta left in d is replaced later by keepRefusedTargetsOff.
            for (u64 x = s + len; x <= e;) {
                u64 rest = pieceDeltas(v, x, e - x + 1, next);
                if (next != d) break;
                len += rest;
                x += rest;
            }
            bool allZero = std::all_of(d.begin(), d.end(), [](u64 x) { return x == 0; });
            addRange(s, s + len - 1, allZero ? std::vector<u64>() : d);
            // During planning this holds the highest source sector reached, not a count of copied
            // sectors.
            copied = std::max(copied.load(), s + len - 1);
            s += len;
        }
        copied = std::max(copied.load(), e);
    }
}

// Makes a relocation plan for each target that shrinks the volume, or for every target with a size
// when defragmenting. Targets that need none keep a null entry, which the later steps test for.
void MultiLeanCopyTaskImpl::planNTFS(const Ref<FSAnalyzer>& fs, u64 total, const std::vector<u64>& targetStarts,
                                     const std::vector<u64>& targetSizes, std::vector<Ref<NTFSDefragScheme>>* plans) {
    NTFSAnalyzer* ntfs = dynamic_cast<NTFSAnalyzer*>(fs.get());
    if (!ntfs) return;
    for (u32 t = 0; t < targetCount; ++t) {
        if (broken[t].load()) continue;
        u64 size = t < targetSizes.size() ? targetSizes[t] : 0;
        if (size == 0 || (!defragment && size >= total)) continue;
        // For a volume of 1000 sectors going to 800 without defragmenting, the limit is 800 and
        // the backup boot sector goes to 799. A size of 0 was excluded above, so size - 1 cannot
        // wrap.
        u64 maxSector = defragment ? 0 : size;
        logAt(LOG_INFO)->str("Creating defrag scheme with max_sector = ").hex().num(maxSector).endl();
        // The backup boot sector goes to the last sector of this target's partition.
        Ref<NTFSDefragScheme> plan = ntfs->createDefragScheme(maxSector, size - 1);
        if (!plan || !plan->fitsTarget(size)) {
            logAt(LOG_ERROR)
                ->str("The NTFS data at ")
                .hex()
                .num(t < targetStarts.size() ? targetStarts[t] : 0)
                .str(" does not fit target ")
                .num(t)
                .endl();
            refuseTarget(t, "Refused target ");
            continue;
        }
        (*plans)[t] = plan;
    }
}
