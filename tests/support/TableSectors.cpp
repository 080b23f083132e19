/*
 * Edits one partition entry in place: it is read first, so whatever it holds beyond the four set
 * fields is written back.
 */
#include "TableSectors.h"

namespace testsupport {

void putTableEntry(u8* sector, u32 slot, u8 type, u32 start, u32 count, u8 boot) {
    PartitionEntry e = PartitionEntry::read(sector, slot);
    e.bootFlag = boot;
    e.type = type;
    e.start = start;
    e.count = count;
    e.write(sector, slot);
    PartitionEntry::putSignature(sector);
}

}  // namespace testsupport
