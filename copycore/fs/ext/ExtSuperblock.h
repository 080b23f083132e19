#pragma once
#include "platform/system/Types.h"

// Superblock fields (offsets in the 1024-byte superblock at byte 1024 of the volume).
namespace extsb {
constexpr u32 INODES_COUNT = 0x00;
constexpr u32 BLOCKS_COUNT = 0x04;
constexpr u32 FREE_BLOCKS = 0x0C;
constexpr u32 FREE_INODES = 0x10;
constexpr u32 FIRST_DATA_BLOCK = 0x14;
constexpr u32 LOG_BLOCK_SIZE = 0x18;
constexpr u32 LOG_CLUSTER_SIZE = 0x1C;
constexpr u32 BLOCKS_PER_GROUP = 0x20;
constexpr u32 CLUSTERS_PER_GROUP = 0x24;
constexpr u32 INODES_PER_GROUP = 0x28;
constexpr u32 MAGIC = 0x38;
constexpr u32 STATE = 0x3A;
constexpr u32 REVISION = 0x4C;
constexpr u32 INODE_SIZE = 0x58;
constexpr u32 FEATURE_COMPAT = 0x5C;
constexpr u32 FEATURE_INCOMPAT = 0x60;
constexpr u32 FEATURE_RO_COMPAT = 0x64;
constexpr u32 UUID = 0x68;
constexpr u32 VOLUME_NAME = 0x78;
constexpr u32 RESERVED_GDT_BLOCKS = 0xCE;
constexpr u32 DESC_SIZE = 0xFE;
constexpr u32 BLOCKS_COUNT_HI = 0x150;
constexpr u32 FREE_BLOCKS_HI = 0x158;
constexpr u32 BACKUP_BGS = 0x24C;

constexpr u16 EXT_MAGIC = 0xEF53;
constexpr u16 STATE_ERRORS = 2;

constexpr u32 COMPAT_HAS_JOURNAL = 0x004;
constexpr u32 COMPAT_SPARSE_SUPER2 = 0x200;
constexpr u32 INCOMPAT_FILETYPE = 0x002;
constexpr u32 INCOMPAT_RECOVER = 0x004;
constexpr u32 INCOMPAT_EXTENTS = 0x040;
constexpr u32 INCOMPAT_64BIT = 0x080;
constexpr u32 INCOMPAT_FLEX_BG = 0x200;
// What the analyser reads correctly; anything else changes where structures lie.
constexpr u32 INCOMPAT_KNOWN =
    INCOMPAT_FILETYPE | INCOMPAT_RECOVER | INCOMPAT_EXTENTS | INCOMPAT_64BIT | INCOMPAT_FLEX_BG;
constexpr u32 INCOMPAT_EXT4_MARKS = 0x3C0;
constexpr u32 RO_COMPAT_SPARSE_SUPER = 0x001;
constexpr u32 RO_COMPAT_GDT_CSUM = 0x010;
constexpr u32 RO_COMPAT_BIGALLOC = 0x200;
constexpr u32 RO_COMPAT_METADATA_CSUM = 0x400;
}  // namespace extsb

// The layout of an ext volume as its superblock gives it, checked so that
// every count and size used to address the volume is sane.
struct ExtGeometry {
    u64 blocksCount = 0;
    u64 freeBlocks = 0;
    u32 blockSize = 0;
    u32 firstDataBlock = 0;
    u32 blocksPerGroup = 0;
    u32 inodesPerGroup = 0;
    u32 inodeSize = 0;
    u32 descSize = 0;
    u32 groupCount = 0;
    u32 descBlocks = 0;  // blocks of the group-descriptor table
    u32 reservedGdtBlocks = 0;
    u32 inodeTableBlocks = 0;  // per group
    u32 compat = 0, incompat = 0, roCompat = 0;
    u32 backupGroups[2] = {0, 0};

    // Reads and checks a superblock; false, with a WARNING log line, when the
    // volume is not an ext volume that can be analysed.
    bool parse(const u8* superblock);
    // Block descriptors carry checksums and uninitialised-group flags.
    bool hasGroupChecksums() const;
    // The group holds a copy of the superblock and descriptor table.
    bool hasSuperblockCopy(u32 group) const;
    // ext2 4, ext3 5, ext4 6.
    s32 typeId() const;
    // The journal holds changes not yet in the file system's own blocks.
    bool needsRecovery() const;
    // Bitmaps count clusters of several blocks.
    bool bigalloc() const;
};
