#include <algorithm>
#include "copycore/blockdev/RangeBlockDev.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "copycore/source/SourceDevices.h"

bool MultiLeanCopyTaskImpl::findAreaInfo(u64 start, AreaInfo* out) { return findAreaByTag(areas, start, out); }

void MultiLeanCopyTaskImpl::addRange(u64 start, u64 end, const std::vector<u64>& deltas) {
    if (end < start) return;
    CopyRange r;
    r.start = start;
    r.end = end;
    r.deltas = deltas;
    plan.insert(r);
}

void MultiLeanCopyTaskImpl::planTargets() {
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
    toCopy = std::min(sourceCount, largest);
    copied = 0;
    copyDone = false;
    verifyDone = false;
    logAt(LOG_INFO)->str("Number of overall sectors: ").hex().num(toCopy.load()).endl();
    // Every offset of the passes counts in the source's blocks.
    if (!sameBlockSize) {
        logAt(LOG_ERROR)->str("Targets must have the block size of the source").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return;
    }
    if (areas) {
        // Re-creating partitions in new sizes needs the partition maker.
        logAt(LOG_ERROR)->str("Copying to resized partitions is not available").endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return;
    }
    if (smallest < sourceCount && areas) usedAreasOnly = true;

    plan.clear();
    postNeeded = false;
    Ref<Disk> disk = Disk::create(sourceDevice, String::create(""));
    Ref<Partition> first = disk ? disk->getPartition(0) : nullptr;
    if (first) {
        std::vector<Ref<Partition>> sorted = sortedPartitions(disk);
        if (hasDynamicDiskPartition(disk)) {
            usedAreasOnly = false;
            defragment = false;
            copyGaps = true;
        }
        std::vector<CopyRange> noted;
        for (const Ref<Partition>& p : sorted) {
            PartitionEntry e = p->entry();
            logAt(LOG_INFO)->str("Start: ").hex().num(e.start).endl();
            logAt(LOG_INFO)->str("Size: ").hex().num(e.count).endl();
            if (!p->isPrimary() && !p->isLogical()) continue;
            if (e.count == 0) continue;
            CopyRange r;
            r.start = e.start;
            r.end = u64(e.start) + e.count - 1;
            noted.push_back(r);
            std::vector<u64> starts(targetCount, e.start), sizes(targetCount, e.count);
            planVolume(p, e.start, starts, sizes);
        }
        if (copyGaps && !areas) {
            u64 cursor = 0;
            for (const CopyRange& r : noted) {
                if (cursor < r.start) addRange(cursor, r.start - 1, {});
                cursor = std::max(cursor, r.end + 1);
            }
            if (!noted.empty() && cursor < sourceCount && noted.back().start < toCopy.load())
                addRange(cursor, sourceCount - 1, {});
        } else {
            logAt(LOG_INFO)->str("Skipping inter-partition areas").endl();
            u32 firstStart = first->entry().start;
            if (firstStart > 0) addRange(0, firstStart - 1, {});
            for (u32 i = 1; i < disk->partitionCount(); ++i) {
                Ref<Partition> p = disk->getPartition(i);
                if (!p || !p->isLogical()) continue;
                // The extended table in front of a logical partition.
                u64 table = p->ptLocation(), start = p->entry().start;
                if (table < start) addRange(table, start - 1, {});
            }
        }
    } else {
        std::vector<u64> starts(targetCount, 0), sizes(targetCount, sourceCount);
        planVolume(sourceDevice, 0, starts, sizes);
    }
    u64 total = 0;
    for (const CopyRange& r : plan) total += r.length();
    plannedSectors = total;
    logAt(LOG_INFO)->str("Overall number of sectors to copy: ").hex().num(total).endl();
    if (refuseSmallTargets()) return;
    state = STATE_COPYING;
}

bool MultiLeanCopyTaskImpl::refuseSmallTargets() {
    // A target that cannot hold the whole plan would lose the end of the source.
    u64 usedEnd = 0;
    for (const CopyRange& r : plan) usedEnd = std::max(usedEnd, r.end + 1);
    for (u32 t = 0; t < targetCount; ++t) {
        if (targetDevices[t]->blockCount() >= usedEnd) continue;
        logAt(LOG_ERROR)->str("Target ").hex().num(t).str(" too small: ").num(targetDevices[t]->blockCount())
            .str(" sectors, the source uses ").num(usedEnd).endl();
        failTask(ERROR_TARGET_UNUSABLE);
        return true;
    }
    return false;
}

void MultiLeanCopyTaskImpl::planVolume(const Ref<BlockDev>& volume, u64 volumeStart,
                                       const std::vector<u64>& targetStarts, const std::vector<u64>& targetSizes) {
    Ref<RangeBlockDev> view = createRangeBlockDev(volume, false, 0, ALL_ONES64);
    Ref<FSAnalyzer> fs = view ? FSAnalyzer::detect(view) : nullptr;
    if (!fs) {
        logAt(LOG_ERROR)->str("No analyser for the volume at ").hex().num(volumeStart).endl();
        return;
    }
    fs->reset(usedAreasOnly);
    u64 total = fs->getTotalBlocks();
    u64 maxSector = total;
    if (defragment) maxSector = 0;
    else if (!targetSizes.empty()) maxSector = *std::max_element(targetSizes.begin(), targetSizes.end());
    if (fs->getType() == FS_NTFS && (defragment || maxSector < total))
        logAt(LOG_WARNING)->str("NTFS relocation is not available; the volume is copied in place").endl();

    // A volume placed elsewhere on a target moves by a fixed delta, bounded by
    // the room given to it there.
    std::vector<bool> shifted(targetCount, false);
    std::vector<u64> shift(targetCount, 0);
    for (u32 t = 0; t < targetCount; ++t) {
        u64 start = t < targetStarts.size() ? targetStarts[t] : volumeStart;
        if (start - volumeStart != 0) {
            shifted[t] = true;
            shift[t] = start - volumeStart;
        }
    }
    auto piece = [&](u64 s, u64 len, std::vector<u64>& d) {
        d.assign(targetCount, 0);
        for (u32 t = 0; t < targetCount; ++t) {
            if (!shifted[t]) continue;
            u64 limit = (t < targetStarts.size() ? targetStarts[t] : volumeStart) +
                        (t < targetSizes.size() ? targetSizes[t] : 0);
            if (s + shift[t] >= limit) {
                d[t] = CopyRange::SKIP;
                continue;
            }
            d[t] = shift[t];
            if (s + shift[t] + len > limit) len = limit - shift[t] - s;
        }
        return len;
    };

    u64 volumeBlocks = volume->blockCount();
    u64 previousEnd = 0;
    bool anyArea = false;
    BlockArea area;
    while (checkRunning() && fs->next(&area)) {
        if (area.isNone()) break;
        // The areas come from the source's own structures: keep them inside the volume and in order.
        if (area.last < area.first || area.first >= volumeBlocks || (anyArea && area.first <= previousEnd)) {
            logAt(LOG_WARNING)->str("Area out of order or outside the volume: ").hex().num(area.first).str(" ")
                .num(area.last).endl();
            continue;
        }
        if (area.last >= volumeBlocks) area.last = volumeBlocks - 1;
        anyArea = true;
        previousEnd = area.last;
        u64 s = area.first + volumeStart, e = area.last + volumeStart;
        std::vector<u64> d, next;
        while (s <= e) {
            u64 len = piece(s, e - s + 1, d);
            for (u64 x = s + len; x <= e;) {
                u64 rest = piece(x, e - x + 1, next);
                if (next != d) break;
                len += rest;
                x += rest;
            }
            bool allZero = std::all_of(d.begin(), d.end(), [](u64 v) { return v == 0; });
            addRange(s, s + len - 1, allZero ? std::vector<u64>() : d);
            copied = std::max(copied.load(), s + len - 1);
            s += len;
        }
        copied = std::max(copied.load(), e);
    }
}
