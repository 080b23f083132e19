/*
 * Converts partition table entries between their 16 disk bytes and fields, and turns sector
 * numbers into packed CHS triples.
 */
#include "platform/ondisk/PartitionEntry.h"

PartitionEntry PartitionEntry::fromBytes(const u8* p) {
    PartitionEntry e;
    e.bootFlag = p[BOOT_FLAG_OFFSET];
    Mem::copy(p + CHS_START_OFFSET, e.chsStart, 3);
    e.type = p[TYPE_OFFSET];
    Mem::copy(p + CHS_END_OFFSET, e.chsEnd, 3);
    e.start = getLE32(p + START_OFFSET);
    e.count = getLE32(p + COUNT_OFFSET);
    return e;
}

void PartitionEntry::toBytes(u8* p) const {
    p[BOOT_FLAG_OFFSET] = bootFlag;
    Mem::copy(chsStart, p + CHS_START_OFFSET, 3);
    p[TYPE_OFFSET] = type;
    Mem::copy(chsEnd, p + CHS_END_OFFSET, 3);
    putLE32(p + START_OFFSET, start);
    putLE32(p + COUNT_OFFSET, count);
}

void PartitionEntry::encodeChs(u32 lba, u32 heads, u32 sectorsPerTrack, u8* out) {
    constexpr u64 MAX_CYLINDER = 1023;
    u64 perCylinder = u64(heads) * sectorsPerTrack;
    // LBA 2048 with 255 heads and 63 sectors gives cylinder 0, head 32, sector 33, because sectors
    // count from 1.
    u64 c = lba / perCylinder, h, s;
    if (c > MAX_CYLINDER) {
        c = MAX_CYLINDER;
        h = heads - 1;
        s = sectorsPerTrack;
    } else {
        h = (lba % perCylinder) / sectorsPerTrack;
        s = (lba % perCylinder) % sectorsPerTrack + 1;
    }
    out[0] = u8(h);
    // Cylinder bits 8 and 9 move to bits 6 and 7, above the six-bit sector: cylinder 1023
    // contributes 0xC0.
    out[1] = u8(s | ((c >> 2) & 0xC0));
    out[2] = u8(c);
}
