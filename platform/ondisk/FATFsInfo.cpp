/*
 * Reads, creates and updates the FSInfo sector's two allocation hints, accepting them only behind
 * matching signatures.
 */
#include "platform/ondisk/FATFsInfo.h"

FATFsInfo FATFsInfo::read(const u8* sector, u32 bytes) {
    FATFsInfo f;
    // On either early return the counts stay UNKNOWN, so a caller that skips valid still sees no
    // false number.
    if (!sector || bytes < SECTOR_BYTES) return f;
    if (getLE32(sector + LEAD_SIGNATURE_OFFSET) != LEAD_SIGNATURE ||
        getLE32(sector + STRUCT_SIGNATURE_OFFSET) != STRUCT_SIGNATURE)
        return f;
    f.valid = true;
    f.freeCount = getLE32(sector + FREE_COUNT);
    f.nextFree = getLE32(sector + NEXT_FREE);
    return f;
}

void FATFsInfo::build(u8* sector, u32 bytes, u32 freeCount, u32 nextFree) {
    // Clearing must come first, as it would wipe the signatures and counts.
    Mem::zero(sector, bytes);
    putLE32(sector + LEAD_SIGNATURE_OFFSET, LEAD_SIGNATURE);
    putLE32(sector + STRUCT_SIGNATURE_OFFSET, STRUCT_SIGNATURE);
    putCounts(sector, freeCount, nextFree);
    putLE32(sector + TRAIL_SIGNATURE_OFFSET, TRAIL_SIGNATURE);
}

void FATFsInfo::putCounts(u8* sector, u32 freeCount, u32 nextFree) {
    putLE32(sector + FREE_COUNT, freeCount);
    putLE32(sector + NEXT_FREE, nextFree);
}
