/*
 * Picks the boot sector's fields out of raw little-endian bytes and derives record sizes and the
 * serial number from them. read takes each field that fits and judges none, so callers have to
 * check the values before they divide by them or allocate from them.
 */
#include "NtfsBootSector.h"
#include "platform/system/Mem.h"

NtfsBootSector NtfsBootSector::read(const u8* d, u32 bytes) {
    NtfsBootSector b;
    if (!d) return b;
    if (bytes >= OEM_NAME + 8) Mem::copy(d + OEM_NAME, b.oemName, 8);
    if (bytes >= BYTES_PER_SECTOR + 2) b.bytesPerSector = getLE16(d + BYTES_PER_SECTOR);
    if (bytes > SECTORS_PER_CLUSTER) b.sectorsPerCluster = d[SECTORS_PER_CLUSTER];
    if (bytes >= TOTAL_SECTORS + 8) b.totalSectors = getLE64(d + TOTAL_SECTORS);
    if (bytes >= MFT_CLUSTER + 8) b.mftCluster = getLE64(d + MFT_CLUSTER);
    if (bytes >= MFT_MIRROR_CLUSTER + 8) b.mftMirrorCluster = getLE64(d + MFT_MIRROR_CLUSTER);
    // The cast keeps the sign that recordBytes depends on: 0xF6 becomes -10, which means 2 to the
    // power 10, or 1024 bytes.
    if (bytes > CLUSTERS_PER_RECORD) b.clustersPerRecord = s8(d[CLUSTERS_PER_RECORD]);
    if (bytes > CLUSTERS_PER_INDEX_RECORD) b.clustersPerIndexRecord = s8(d[CLUSTERS_PER_INDEX_RECORD]);
    if (bytes >= SERIAL + 8) Mem::copy(d + SERIAL, b.serial, 8);
    return b;
}

bool NtfsBootSector::hasNtfsName(const u8* d, u32 bytes) {
    return d && bytes >= OEM_NAME + 8 && Mem::compare(d + OEM_NAME, "NTFS    ", 8) == 0;
}

u64 NtfsBootSector::totalSectorsOf(const u8* d, u32 bytes) {
    return d && bytes >= 512 ? getLE64(d + TOTAL_SECTORS) : 0;
}

bool NtfsBootSector::hasUsualGeometry() const {
    u32 bps = bytesPerSector, spc = sectorsPerCluster;
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    return spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0;
}

u32 NtfsBootSector::recordBytes(s8 n, u32 clusterSize) {
    u64 size;
    if (n < 0) {
        // Widening first lets -128 be negated to 128, which the next test refuses before it can be
        // used as a shift.
        u32 shift = u32(-s32(n));
        if (shift > 16) return 0;
        size = u64(1) << shift;
    } else {
        // A count of 0 gives size 0 and is refused below.
        size = u64(u32(n)) * clusterSize;
    }
    // Update sequences protect 512-byte strides; records beyond 64 KiB do not occur.
    if (size < 512 || size > 0x10000 || size % 512) return 0;
    return u32(size);
}

u64 NtfsBootSector::serialNumber() const { return getLE64(serial); }
