/*
 * Decodes the parameter fields of a FAT boot sector and tests the few values that calculations
 * with the others depend on.
 */
#include "platform/ondisk/FATBootSector.h"

namespace {
// A power of two shares no bit with its predecessor: 1536 & 1535 leaves 1024, so 1536 fails. Zero
// would pass that test, so lo must be at least 1.
bool powerOfTwoIn(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }
}

FATBootSector FATBootSector::fromBytes(const u8* p) {
    FATBootSector b;
    b.bytesPerSector = getLE16(p + BYTES_PER_SECTOR);
    b.sectorsPerCluster = p[SECTORS_PER_CLUSTER];
    b.reservedSectors = getLE16(p + RESERVED_SECTORS);
    b.fatCount = p[FAT_COUNT];
    b.rootEntries = getLE16(p + ROOT_ENTRIES);
    b.totalSectors16 = getLE16(p + TOTAL_SECTORS_16);
    b.fatSize16 = getLE16(p + FAT_SIZE_16);
    b.sectorsPerTrack = getLE16(p + SECTORS_PER_TRACK);
    b.heads = getLE16(p + HEADS);
    b.hiddenSectors = getLE32(p + HIDDEN_SECTORS);
    b.totalSectors32 = getLE32(p + TOTAL_SECTORS_32);
    b.fatSize32 = getLE32(p + FAT_SIZE_32);
    b.rootCluster = getLE32(p + ROOT_CLUSTER);
    b.fsInfoSector = getLE16(p + FS_INFO_SECTOR);
    b.backupBootSector = getLE16(p + BACKUP_BOOT_SECTOR);
    return b;
}

bool FATBootSector::plausible() const {
    // The nonzero sector size makes the division in rootDirSectors() valid.
    return powerOfTwoIn(bytesPerSector, 512, 4096) && powerOfTwoIn(sectorsPerCluster, 1, 128) && reservedSectors != 0 &&
           fatCount != 0;
}
