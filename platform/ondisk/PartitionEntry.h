#pragma once
#include "platform/system/Mem.h"

// One 16-byte MBR or EBR table entry (little-endian on disk), and the places
// of the table in its sector. Every reader and writer of a partition table
// goes through these names.
struct PartitionEntry {
    static constexpr u32 SIZE = 16;
    static constexpr u32 TABLE_OFFSET = 446;  // first entry in a table sector
    static constexpr u32 TABLE_ENTRIES = 4;
    static constexpr u32 TABLE_BYTES = TABLE_ENTRIES * SIZE;
    static constexpr u32 DISK_SIGNATURE_OFFSET = 0x1B8;  // the MBR's 32-bit disk signature
    static constexpr u32 BOOT_CODE_BYTES = 440;          // the MBR's boot code before the disk signature
    static constexpr u32 SIGNATURE_OFFSET = 510;
    static constexpr u16 SIGNATURE = 0xAA55;
    static constexpr u32 SECTOR_BYTES = 512;  // what a table sector must hold at least

    // Field offsets within an entry.
    static constexpr u32 BOOT_FLAG_OFFSET = 0;
    static constexpr u32 CHS_START_OFFSET = 1;
    static constexpr u32 TYPE_OFFSET = 4;
    static constexpr u32 CHS_END_OFFSET = 5;
    static constexpr u32 START_OFFSET = 8;
    static constexpr u32 COUNT_OFFSET = 12;

    static constexpr u8 ACTIVE = 0x80;
    static constexpr u8 TYPE_GPT_PROTECTIVE = 0xEE;

    u8 bootFlag = 0;
    u8 chsStart[3] = {0, 0, 0};  // head, sector | cylinder bits 8-9, cylinder bits 0-7
    u8 type = 0;
    u8 chsEnd[3] = {0, 0, 0};
    u32 start = 0;
    u32 count = 0;

    static PartitionEntry fromBytes(const u8* p);
    void toBytes(u8* p) const;
    // The CHS triple of an LBA in a geometry (heads and sectorsPerTrack not
    // 0); past cylinder 1023 the values stay at the largest ones.
    static void encodeChs(u32 lba, u32 heads, u32 sectorsPerTrack, u8* out);

    // The bytes of entry slot (0 to 3) of a table sector of at least SECTOR_BYTES.
    static const u8* slotIn(const u8* sector, u32 slot) { return sector + TABLE_OFFSET + (slot & 3) * SIZE; }
    static u8* slotIn(u8* sector, u32 slot) { return sector + TABLE_OFFSET + (slot & 3) * SIZE; }
    // Entry slot of a table sector of at least SECTOR_BYTES.
    static PartitionEntry read(const u8* sector, u32 slot) { return fromBytes(slotIn(sector, slot)); }
    void write(u8* sector, u32 slot) const { toBytes(slotIn(sector, slot)); }

    // A table sector ends in 55 AA.
    static bool hasSignature(const u8* sector) { return getLE16(sector + SIGNATURE_OFFSET) == SIGNATURE; }
    static void putSignature(u8* sector) { putLE16(sector + SIGNATURE_OFFSET, SIGNATURE); }

    static bool isExtendedType(u8 t) { return t == 0x05 || t == 0x0F || t == 0x85; }
    bool isExtended() const { return isExtendedType(type); }
    bool isEmpty() const { return type == 0; }
};
