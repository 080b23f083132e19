#pragma once
// Partition-table sectors made in memory for the tests.
#include "platform/ondisk/PartitionEntry.h"

namespace testsupport {

// Sets boot flag, type, start and count of entry slot of a table sector (at
// least 512 bytes) and gives the sector its signature; the CHS bytes stay.
void putTableEntry(u8* sector, u32 slot, u8 type, u32 start, u32 count, u8 boot = 0);

}  // namespace testsupport
