/*
 * Turns ext block bitmaps into runs of used blocks, one block group at a time. next() serves areas
 * from a per-group buffer and calls analyzeGroup() to refill it once the cursor has passed the
 * end. analyzeGroup() reads the group's bitmap from disk or has synthesiseBitmap() rebuild it,
 * then scans it for runs, leaving out bad blocks. Areas stay in file-system blocks until next()
 * scales them to device blocks.
 */
#include <algorithm>
#include "ExtAnalyzer.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

namespace {
inline bool bitSet(const u8* bitmap, u32 i) { return (bitmap[i >> 3] >> (i & 7)) & 1; }
inline void setBit(u8* bitmap, u32 i) { bitmap[i >> 3] = u8(bitmap[i >> 3] | (1u << (i & 7))); }
}  // namespace

void ExtAnalyzer::collectMetadata() {
    metadataBuilt = true;
    // Locations outside the volume mark nothing.
    u64 end = geo.blocksCount;
    auto add = [&](u64 first, u64 count) {
        if (count == 0 || first >= end) return;
        // Compares lengths instead of computing first + count, which could wrap. With end 100,
        // first 90 and count 20, 19 is not below 10, so last becomes 99.
        u64 last = count - 1 < end - first ? first + count - 1 : end - 1;
        metadata.push_back(BlockArea{first, last});
    };
    for (const ExtGroup& g : groups) {
        add(g.blockBitmap, 1);
        add(g.inodeBitmap, 1);
        add(g.inodeTable, geo.inodeTableBlocks);
    }
    std::sort(metadata.begin(), metadata.end(),
              [](const BlockArea& a, const BlockArea& b) { return a.first < b.first; });
    for (const BlockArea& a : metadata)
        if (a.last - a.first + 1 > longestMetadata) longestMetadata = a.last - a.first + 1;
}

// A group whose bitmap was never written holds what the file system puts in
// every group: its superblock and descriptor copies, and whatever group's
// bitmaps and inode table were placed in it.
void ExtAnalyzer::synthesiseBitmap(u32 group, u64 base, u32 limit, u8* bitmap) {
    Mem::zero(bitmap, geo.blockSize);
    if (geo.hasSuperblockCopy(group)) {
        u64 n = 1 + u64(geo.descBlocks) + geo.reservedGdtBlocks;
        for (u64 i = 0; i < n && i < limit; ++i) setBit(bitmap, u32(i));
    }
    if (!metadataBuilt) collectMetadata();
    u64 end = base + limit;
    // The list is sorted by first block only, so the search steps back by the longest area to
    // catch one that starts before the group and reaches into it. For base 8193 and a longest area
    // of 10 it starts at 8184.
    u64 from = base >= longestMetadata ? base - longestMetadata + 1 : 0;
    auto it =
        std::lower_bound(metadata.begin(), metadata.end(), from, [](const BlockArea& a, u64 b) { return a.first < b; });
    for (; it != metadata.end() && it->first < end; ++it) {
        if (it->last < base) continue;
        u64 a = it->first > base ? it->first : base;
        u64 b = it->last < end - 1 ? it->last : end - 1;
        for (u64 x = a; x <= b; ++x) setBit(bitmap, u32(x - base));
    }
}

bool ExtAnalyzer::analyzeGroup(u32 g) {
    if (g >= groupCount || g >= groups.size()) return false;
    groupAreas.clear();
    const ExtGroup& grp = groups[g];
    u64 base = geo.firstDataBlock + u64(g) * geo.blocksPerGroup;
    if (base >= geo.blocksCount) return true;
    u64 rest = geo.blocksCount - base;
    u32 limit = rest < geo.blocksPerGroup ? u32(rest) : geo.blocksPerGroup;
    std::vector<u8> bitmap(geo.blockSize);
    if (!grp.bitmapInitialised && geo.hasGroupChecksums()) {
        synthesiseBitmap(g, base, limit, bitmap.data());
    } else if (!readBlock(grp.blockBitmap, bitmap.data())) {
        return false;
    }
    const u8* bm = bitmap.data();
    bool anyBad = !badBlocks.empty();
    auto used = [&](u32 i) { return bitSet(bm, i) && !(anyBad && isBad(base + i)); };
    u32 i = 0;
    while (i < limit) {
        // A zero byte means eight free blocks. The step may pass limit, which just ends the loop.
        if ((i & 7) == 0 && bm[i >> 3] == 0) {
            i += 8;
            continue;
        }
        if (!used(i)) {
            ++i;
            continue;
        }
        u32 lastUsed = i;
        u32 freeCount = 0;
        bool previousUsed = true;
        u32 j = i + 1;
        // previousUsed makes the scan look one block past a used one even when mergeGap is 0;
        // otherwise every used block would become its own area. A run of free blocks shorter than
        // mergeGap is swallowed, one that reaches it ends the area.
        while (j < limit && (previousUsed || freeCount < mergeGap)) {
            if (bitSet(bm, j)) {
                if (anyBad && isBad(base + j)) break;
                lastUsed = j;
                freeCount = 0;
                previousUsed = true;
            } else {
                ++freeCount;
                previousUsed = false;
            }
            ++j;
        }
        // Ends at lastUsed, so free blocks scanned after it are dropped.
        groupAreas.push_back(BlockArea{base + i, base + lastUsed});
        i = j;
    }
    return true;
}

bool ExtAnalyzer::next(BlockArea* out) {
    if (!out) return false;
    if (!usedOnly) {
        if (groupIndex >= groupCount) {
            *out = BlockArea::none();
            return false;
        }
        groupIndex = groupCount;
        *out = BlockArea{0, getTotalBlocks() - 1};
        return true;
    }
    // Loops because a group without used blocks leaves the buffer empty.
    while (cursor >= groupAreas.size()) {
        if (groupIndex >= groupCount) {
            *out = BlockArea::none();
            return false;
        }
        u32 g = groupIndex++;
        if (!analyzeGroup(g)) {
            // groupIndex has already moved on, so the logged number counts from one: group 1
            // appears as #2.
            logAt(LOG_ERROR)->str("Couldn't analyze block group #").hex().num(groupIndex).endl();
            groupAreas.clear();
            cursor = 0;
            *out = BlockArea::none();
            return false;
        }
        cursor = 0;
    }
    const BlockArea& a = groupAreas[cursor++];
    // With 4096-byte blocks on 512-byte sectors per is 8, and block 1 becomes 8 to 15.
    u64 per = geo.blockSize / deviceBlockSize;
    *out = BlockArea{a.first * per, (a.last + 1) * per - 1};
    return true;
}
