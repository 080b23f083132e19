/*
 * Reads the ext superblock into ExtGeometry and rejects values that later arithmetic could not
 * bear. parse checks the fields in order of dependence: the block size first, then the group sizes
 * measured against it, then the group count and the descriptor table. When it returns false,
 * fields may already be partly set and must not be used. The query methods only test the feature
 * words that parse stored.
 */
#include "ExtSuperblock.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

using namespace extsb;

namespace {
bool damaged(const char* what) {
    logAt(LOG_WARNING)->str("Ext2/3/4 superblock damaged: ").str(what).endl();
    return false;
}
bool powerOfTwo(u32 v) { return v && !(v & (v - 1)); }
// Divides out the base: 9 goes to 3 and then 1, so it is a power of 3, while 15 stops at 5. Zero
// gives false.
bool powerOf(u32 n, u32 base) {
    while (n > 1 && n % base == 0) n /= base;
    return n == 1;
}
}  // namespace

bool ExtGeometry::parse(const u8* sb) {
    // A volume without the magic, or with another revision, is turned down without a warning,
    // since detection also tries volumes that are not ext.
    if (getLE16(sb + MAGIC) != EXT_MAGIC || getLE32(sb + REVISION) != 1) return false;
    compat = getLE32(sb + FEATURE_COMPAT);
    incompat = getLE32(sb + FEATURE_INCOMPAT);
    roCompat = getLE32(sb + FEATURE_RO_COMPAT);
    if (incompat & ~INCOMPAT_KNOWN) {
        logAt(LOG_WARNING)->str("Refusing to mount ext2/3/4 due to incompatibility flags ").hex().num(incompat).endl();
        return false;
    }
    if (getLE16(sb + STATE) & STATE_ERRORS) logAt(LOG_WARNING)->str("Ext2/3/4 unclean").endl();
    // Only logged here: the geometry is still usable, and needsRecovery later leads to a full
    // copy.
    if (incompat & INCOMPAT_RECOVER) logAt(LOG_WARNING)->str("ext3/4 journal non-empty").endl();

    u32 logSize = getLE32(sb + LOG_BLOCK_SIZE);
    // Checked before the shift; the largest accepted value, 6, gives 65536 bytes.
    if (logSize > 6) return damaged("block size");
    blockSize = 1024u << logSize;
    // With 1024-byte blocks the superblock at byte 1024 is block 1; with larger blocks it lies
    // within block 0.
    firstDataBlock = blockSize == 1024 ? 1 : 0;
    blocksCount = getLE32(sb + BLOCKS_COUNT);
    freeBlocks = getLE32(sb + FREE_BLOCKS);
    if (incompat & INCOMPAT_64BIT) {
        blocksCount |= u64(getLE32(sb + BLOCKS_COUNT_HI)) << 32;
        freeBlocks |= u64(getLE32(sb + FREE_BLOCKS_HI)) << 32;
    }
    blocksPerGroup = getLE32(sb + BLOCKS_PER_GROUP);
    inodesPerGroup = getLE32(sb + INODES_PER_GROUP);
    inodeSize = getLE16(sb + INODE_SIZE);
    // A group's block and inode bitmaps are one block each; with bigalloc a
    // bit of the block bitmap stands for a cluster of blocks.
    u32 bitsPerGroup = blocksPerGroup;
    if (bigalloc()) {
        u32 logCluster = getLE32(sb + LOG_CLUSTER_SIZE);
        if (logCluster < logSize || logCluster - logSize > 16) return damaged("cluster size");
        bitsPerGroup = getLE32(sb + CLUSTERS_PER_GROUP);
        // With 4096-byte blocks and 65536-byte clusters the shift is 4, so 2048 clusters must
        // match 32768 blocks per group. Widening to u64 keeps the shifted count from losing bits.
        if (u64(bitsPerGroup) << (logCluster - logSize) != blocksPerGroup) return damaged("clusters per group");
    }
    // One bitmap block has 8 bits per byte, so 4096-byte blocks allow at most 32768 bits per
    // group.
    if (blocksPerGroup == 0 || bitsPerGroup == 0 || bitsPerGroup > 8 * blockSize) return damaged("blocks per group");
    if (inodesPerGroup == 0 || inodesPerGroup > 8 * blockSize) return damaged("inodes per group");
    if (inodeSize < 128 || inodeSize > blockSize || !powerOfTwo(inodeSize)) return damaged("inode size");
    // The upper bound lets block numbers be turned into bytes or device blocks in 64 bits without
    // overflow.
    if (blocksCount <= firstDataBlock || blocksCount > ALL_ONES64 / blockSize) return damaged("blocks count");
    // Rounds up, as the last group may be short: 20000 blocks of 1024 bytes with 8192 per group
    // give 3 groups.
    u64 groups = (blocksCount - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
    if (groups > ALL_ONES32 || groups * inodesPerGroup != getLE32(sb + INODES_COUNT)) return damaged("group count");
    groupCount = u32(groups);
    descSize = 32;
    if (incompat & INCOMPAT_64BIT) {
        descSize = getLE16(sb + DESC_SIZE);
        // A power of two of at most 1024 divides every accepted block size, so no descriptor
        // straddles two blocks.
        if (descSize < 64 || descSize > 1024 || !powerOfTwo(descSize)) return damaged("descriptor size");
    }
    u64 tableBlocks = (u64(groupCount) * descSize + blockSize - 1) / blockSize;
    // The superblock's block and the whole descriptor table must fit inside the volume.
    if (firstDataBlock + 1 + tableBlocks > blocksCount) return damaged("descriptor table");
    descBlocks = u32(tableBlocks);
    reservedGdtBlocks = getLE16(sb + RESERVED_GDT_BLOCKS);
    inodeTableBlocks = u32((u64(inodesPerGroup) * inodeSize + blockSize - 1) / blockSize);
    backupGroups[0] = getLE32(sb + BACKUP_BGS);
    backupGroups[1] = getLE32(sb + BACKUP_BGS + 4);
    return true;
}

bool ExtGeometry::needsRecovery() const { return (incompat & INCOMPAT_RECOVER) != 0; }

bool ExtGeometry::bigalloc() const { return (roCompat & RO_COMPAT_BIGALLOC) != 0; }

bool ExtGeometry::hasGroupChecksums() const { return (roCompat & (RO_COMPAT_GDT_CSUM | RO_COMPAT_METADATA_CSUM)) != 0; }

bool ExtGeometry::hasSuperblockCopy(u32 group) const {
    if (group == 0) return true;
    // This feature replaces the usual placement rule, so it is tested before the sparse one.
    if (compat & COMPAT_SPARSE_SUPER2) return group == backupGroups[0] || group == backupGroups[1];
    if (!(roCompat & RO_COMPAT_SPARSE_SUPER)) return true;
    // Groups 9, 25 and 49 hold a copy; group 15 does not.
    return group == 1 || powerOf(group, 3) || powerOf(group, 5) || powerOf(group, 7);
}

s32 ExtGeometry::typeId() const {
    // Tested before the journal, because an ext4 volume usually has one too and would otherwise be
    // reported as ext3. The results are the FSTypeId values.
    if ((incompat & INCOMPAT_EXT4_MARKS) || (roCompat & RO_COMPAT_GDT_CSUM)) return 6;
    if (compat & COMPAT_HAS_JOURNAL) return 5;
    return 4;
}
