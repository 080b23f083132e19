#pragma once
#include "platform/system/Mem.h"

// One 16-byte MBR or EBR table entry (little-endian on disk).
struct PartitionEntry {
    static constexpr u32 SIZE = 16;
    static constexpr u32 TABLE_OFFSET = 446;  // first entry in a table sector
    static constexpr u32 SIGNATURE_OFFSET = 510;
    static constexpr u16 SIGNATURE = 0xAA55;

    u8 bootFlag = 0;
    u8 chsStart[3] = {0, 0, 0};  // head, sector | cylinder bits 8-9, cylinder bits 0-7
    u8 type = 0;
    u8 chsEnd[3] = {0, 0, 0};
    u32 start = 0;
    u32 count = 0;

    static PartitionEntry fromBytes(const u8* p) {
        PartitionEntry e;
        e.bootFlag = p[0];
        Mem::copy(p + 1, e.chsStart, 3);
        e.type = p[4];
        Mem::copy(p + 5, e.chsEnd, 3);
        e.start = getLE32(p + 8);
        e.count = getLE32(p + 12);
        return e;
    }
    void toBytes(u8* p) const {
        p[0] = bootFlag;
        Mem::copy(chsStart, p + 1, 3);
        p[4] = type;
        Mem::copy(chsEnd, p + 5, 3);
        putLE32(p + 8, start);
        putLE32(p + 12, count);
    }
    static bool isExtendedType(u8 t) { return t == 0x05 || t == 0x0F || t == 0x85; }
    bool isExtended() const { return isExtendedType(type); }
};
