/*
 * Builds the list of blocks that the file system's bad-block inode names and answers lookups in
 * it. readBadBlocks finds the inode through the group records, then follows either its extent tree
 * or its block map, and both walks feed addBadRange. The walks share visitedLists and
 * listBlocksRead, which bound the work on a damaged volume. Ranges arrive in any order, so isBad
 * may be used only after readBadBlocks has sorted and merged them.
 */
#include <algorithm>
#include "ExtAnalyzer.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

using namespace extsb;

namespace {
constexpr u32 BAD_BLOCKS_INODE = 1;
constexpr u32 INODE_FLAGS = 0x20;
constexpr u32 INODE_BLOCK_MAP = 0x28;
constexpr u32 INODE_USES_EXTENTS = 0x80000;
constexpr u16 EXTENT_MAGIC = 0xF30A;
constexpr u32 MAX_EXTENT_LEVELS = 5;
// Bad-block lists are short; a longer chain of list blocks is damage.
constexpr u32 MAX_LIST_BLOCKS = 0x10000;
constexpr size_t MAX_BAD_AREAS = 0x100000;
}  // namespace

void ExtAnalyzer::addBadRange(u64 first, u64 last) {
    // Numbers outside the volume name no block of it.
    if (first >= geo.blocksCount || last < first) return;
    // A range that starts inside the volume but runs past its end is cut: 990 to 1010 on 1000
    // blocks becomes 990 to 999.
    if (last >= geo.blocksCount) last = geo.blocksCount - 1;
    // Only a range directly after the latest one is joined here, which keeps long runs of single
    // numbers compact; everything else waits for the final merge.
    if (!badBlocks.empty() && first == badBlocks.back().last + 1) {
        badBlocks.back().last = last;
        return;
    }
    if (badBlocks.size() < MAX_BAD_AREAS) badBlocks.push_back(BlockArea{first, last});
}

void ExtAnalyzer::walkList(const u8* numbers, u32 count, u32 depth) {
    for (u32 k = 0; k < count; ++k) {
        u32 n = getLE32(numbers + 4 * k);
        // A zero ends this list only; the caller goes on with its own next number.
        if (n == 0) return;
        // At depth 0 the numbers are the bad blocks themselves; at greater depths they name blocks
        // that hold further numbers.
        if (depth == 0) {
            addBadRange(n, n);
            continue;
        }
        u32 per = geo.blockSize / deviceBlockSize;
        u64 devBlock = u64(n) * per;
        // A list block met twice would repeat its numbers, or loop.
        if (!visitedLists.insert(n).second) continue;
        // The count is shared by every depth, so once it passes the limit no further list block is
        // read, even when the outer loops continue.
        if (++listBlocksRead > MAX_LIST_BLOCKS) {
            logAt(LOG_ERROR)->str("Bad-block list too long").endl();
            return;
        }
        std::vector<u8> block(geo.blockSize);
        if (!readBlock(n, block.data())) {
            logAt(LOG_ERROR)->str("Couldn't read indirect block list block #").hex().num(devBlock).endl();
            continue;
        }
        walkList(block.data(), geo.blockSize / 4, depth - 1);
    }
}

bool ExtAnalyzer::walkExtents(const u8* node, u32 nodeBytes, u32 level) {
    if (nodeBytes < 12 || getLE16(node) != EXTENT_MAGIC) return false;
    u32 entries = getLE16(node + 2);
    u32 max = getLE16(node + 4);
    u32 depth = getLE16(node + 6);
    // Keeps every entry inside the node: the 60-byte map in the inode holds at most (60 - 12) / 12
    // = 4 entries, a 4096-byte block 340. The level is counted by the walk itself, so recursion
    // stays bounded whatever depth the nodes claim.
    if (entries > max || entries > (nodeBytes - 12) / 12 || level > MAX_EXTENT_LEVELS) return false;
    for (u32 k = 0; k < entries; ++k) {
        const u8* e = node + 12 + 12 * k;
        if (depth == 0) {
            u32 length = getLE16(e + 4);
            // The high 16 bits are stored apart from the low 32: high 1, low 5 and length 3 give
            // blocks 0x100000005 to 0x100000007.
            u64 start = (u64(getLE16(e + 6)) << 32) | getLE32(e + 8);
            if (length) addBadRange(start, start + length - 1);
            continue;
        }
        u64 child = getLE32(e + 4) | (u64(getLE16(e + 8)) << 32);
        // A child met twice ends the whole extent walk, where walkList merely skips it. Ranges
        // added before that stay in the list, as readBadBlocks does not look at the result.
        if (!visitedLists.insert(child).second || ++listBlocksRead > MAX_LIST_BLOCKS) return false;
        std::vector<u8> block(geo.blockSize);
        if (!readBlock(child, block.data())) return false;
        if (!walkExtents(block.data(), geo.blockSize, level + 1)) return false;
    }
    return true;
}

void ExtAnalyzer::readBadBlocks() {
    // Inodes are numbered from 1, so inode 1 is index 0 of group 0.
    u32 index = (BAD_BLOCKS_INODE - 1) % geo.inodesPerGroup;
    u32 group = (BAD_BLOCKS_INODE - 1) / geo.inodesPerGroup;
    // An uninitialised inode table holds no meaningful inode, so the bad-block list stays empty.
    if (group >= groups.size() || !groups[group].tableInitialised) return;
    u64 at = u64(index) * geo.inodeSize;
    std::vector<u8> block(geo.blockSize);
    if (!readBlock(groups[group].inodeTable + at / geo.blockSize, block.data())) {
        logAt(LOG_ERROR)->str("Couldn't read inode #").hex().num(BAD_BLOCKS_INODE - 1).endl();
        return;
    }
    // The inode size divides the block size, so the inode lies whole in the block.
    const u8* inode = block.data() + at % geo.blockSize;
    u8 map[60];
    Mem::copy(inode + INODE_BLOCK_MAP, map, sizeof map);
    if ((getLE32(inode + INODE_FLAGS) & INODE_USES_EXTENTS) && (geo.incompat & INCOMPAT_EXTENTS)) {
        walkExtents(map, sizeof map, 0);
    } else {
        if (getLE32(map) != 0) walkList(map, 12, 0);
        // The map holds 15 numbers: 12 direct ones, then one each for single, double and triple
        // indirection at bytes 48, 52 and 56, which is 44 + 4 * d.
        for (u32 d = 1; d <= 3; ++d)
            if (getLE32(map + 44 + 4 * d) != 0) walkList(map + 44 + 4 * d, 1, d);
    }
    // Sorted and merged, so that a block is looked up by halving.
    std::sort(badBlocks.begin(), badBlocks.end(),
              [](const BlockArea& a, const BlockArea& b) { return a.first < b.first; });
    std::vector<BlockArea> merged;
    for (const BlockArea& a : badBlocks) {
        // The + 1 joins touching areas as well as overlapping ones: 10 to 12 and 13 to 15 become
        // 10 to 15. An area lying inside the previous one must not shorten it, hence the test on
        // last.
        if (!merged.empty() && a.first <= merged.back().last + 1) {
            if (a.last > merged.back().last) merged.back().last = a.last;
        } else {
            merged.push_back(a);
        }
    }
    badBlocks.swap(merged);
}

bool ExtAnalyzer::isBad(u64 block) const {
    // Finds the first area that starts after the block; only the one before it can contain the
    // block. With areas 10 to 15 and 40 to 40, block 14 is found in the first and block 20 in
    // neither.
    auto it = std::upper_bound(badBlocks.begin(), badBlocks.end(), block,
                               [](u64 b, const BlockArea& a) { return b < a.first; });
    if (it == badBlocks.begin()) return false;
    --it;
    return block <= it->last;
}
