#pragma once
#include "platform/system/Mem.h"

// The FAT32 FSInfo sector (little-endian on disk; the boot sector names it):
// the free-cluster count and the cluster where a search for a free one may
// start, between signatures that say the sector holds them. Both are hints
// that readers check; all ones means not known. Every reader and writer of
// FSInfo goes through these names.
struct FATFsInfo {
    // Field offsets.
    static constexpr u32 LEAD_SIGNATURE_OFFSET = 0;
    static constexpr u32 STRUCT_SIGNATURE_OFFSET = 484;
    static constexpr u32 FREE_COUNT = 488;  // free clusters
    static constexpr u32 NEXT_FREE = 492;   // where the next allocation may look first
    static constexpr u32 TRAIL_SIGNATURE_OFFSET = 508;
    static constexpr u32 LEAD_SIGNATURE = 0x41615252;    // "RRaA"
    static constexpr u32 STRUCT_SIGNATURE = 0x61417272;  // "rrAa"
    static constexpr u32 TRAIL_SIGNATURE = 0xAA550000;   // 00 00 55 AA
    static constexpr u32 UNKNOWN = ALL_ONES32;
    // What a buffer must hold for its fields to be read or written.
    static constexpr u32 SECTOR_BYTES = 512;

    bool valid = false;  // the buffer holds SECTOR_BYTES and both leading signatures
    u32 freeCount = UNKNOWN;
    u32 nextFree = UNKNOWN;

    // The fields of a sector of the bytes given; not valid (fields unknown)
    // when it is shorter than SECTOR_BYTES or lacks a signature.
    static FATFsInfo read(const u8* sector, u32 bytes);
    static bool hasSignatures(const u8* sector, u32 bytes) { return read(sector, bytes).valid; }
    // A fresh FSInfo sector: the bytes cleared (at least SECTOR_BYTES), then
    // the signatures and both fields.
    static void build(u8* sector, u32 bytes, u32 freeCount, u32 nextFree);
    // Both fields of a sector of at least SECTOR_BYTES; the rest is kept.
    static void putCounts(u8* sector, u32 freeCount, u32 nextFree);
    static void putFreeCount(u8* sector, u32 freeCount) { putLE32(sector + FREE_COUNT, freeCount); }
};
