#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/String.h"

// Writes a new, empty FAT32 file system onto the device: 32 reserved sectors
// (boot sector, FSInfo, backup boot sector at 6), two FAT copies and the root
// directory in cluster 2, with the label when it is not empty. At most
// maxSectors sectors are used. Unless forceFat32, a volume that the FAT16
// table would size is refused. True when every write succeeded.
bool formatFat32(const Ref<BlockDev>& volume, const Ref<String>& label, bool forceFat32, u32 maxSectors);
