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
