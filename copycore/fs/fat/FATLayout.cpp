#include "FATLayout.h"
#include "platform/ondisk/FATDirectoryEntry.h"

const FATClusterSizeRow fat16ClusterSizes[] = {
    {8400, 0}, {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64}, {0, 0},
};

const FATClusterSizeRow fat32ClusterSizes[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64}, {0, 0},
};

const FATClusterSizeRow* findClusterSizeRow(const FATClusterSizeRow* table, u64 sectors) {
    for (const FATClusterSizeRow* row = table; row->sectorBound != 0; row++)
        if (sectors < row->sectorBound) return row;
    return nullptr;
}

FATGeometry FATGeometry::of(const FATBootSector& boot) {
    FATGeometry g;
    g.bytesPerSector = boot.bytesPerSector;
    g.sectorsPerCluster = boot.sectorsPerCluster;
    g.reservedSectors = boot.reservedSectors;
    g.fatCount = boot.fatCount;
    g.fatSize = boot.fatSize();
    g.rootEntries = boot.rootEntries;
    g.totalSectors = boot.totalSectors();
    return g;
}

namespace {

bool powerOfTwoIn(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

const FATClusterSizeRow* fat16RowFor(u32 sectorsPerCluster) {
    for (const FATClusterSizeRow* row = fat16ClusterSizes; row->sectorBound != 0; row++)
        if (row->sectorsPerCluster == sectorsPerCluster) return row;
    return nullptr;
}

// One FAT layout being fitted into a size.
struct LayoutRequest {
    u64 size;
    u32 reserved;
    u32 rootSectors;
    u32 fatCount;
    u32 sectorsPerCluster;
    u32 minFatSize;
    u32 perFatSector;      // divisor of the FAT sizing: (256 x spc + fats) or half of it
    u32 entriesPerSector;  // per 512 bytes, as the mount's FAT size check counts
    u32 maxClusters;
};

// Sizes the FATs for the request, lowering the size until the cluster count
// stays within the type's bound; false when nothing fits.
bool fitLayout(LayoutRequest q, FATGrowth* out) {
    for (int round = 0; round < 16; round++) {
        u64 fixed = u64(q.reserved) + q.rootSectors;
        if (q.size <= fixed) return false;
        u64 fat = (q.size - fixed + q.perFatSector - 1) / q.perFatSector;
        if (fat < q.minFatSize) fat = q.minFatSize;
        u64 overhead = fixed + u64(q.fatCount) * fat;
        if (overhead >= q.size) return false;
        u64 clusters = (q.size - overhead) / q.sectorsPerCluster;
        // The sizing formula is meant to cover every entry; make sure it does.
        for (int step = 0; clusters + 2 > fat * q.entriesPerSector; step++) {
            if (step > 64) return false;
            fat++;
            overhead = fixed + u64(q.fatCount) * fat;
            if (overhead >= q.size) return false;
            clusters = (q.size - overhead) / q.sectorsPerCluster;
        }
        if (clusters > q.maxClusters) {
            q.size -= (clusters - q.maxClusters) * q.sectorsPerCluster;
            continue;
        }
        if (fat > 0xFFFFFFFFull) return false;
        out->newSize = u32(q.size);
        out->newReserved = q.reserved;
        out->newFatSize = u32(fat);
        out->newClusterCount = u32(clusters);
        out->newFirstDataSector = u32(overhead);
        return true;
    }
    return false;
}

}  // namespace

bool FATGeometry::valid() const {
    if (!powerOfTwoIn(bytesPerSector, 512, 4096) || !powerOfTwoIn(sectorsPerCluster, 1, 128)) return false;
    if (reservedSectors == 0 || fatCount == 0 || fatCount > 255 || fatSize == 0) return false;
    if (firstDataSector() >= totalSectors) return false;
    u32 n = clusterCount();
    if (n == 0) return false;
    // The minimum the mount demands, in 512-byte sectors.
    u64 minimum;
    if (rootEntries != 0 && n < FAT16_MIN_CLUSTERS) minimum = (u64(n) * 3 + 1023) / 1024;
    else if (rootEntries != 0 && n < FAT32_MIN_CLUSTERS) minimum = (u64(n) + 255) / 256;
    else minimum = (u64(n) + 127) / 128;
    return fatSize >= minimum;
}

u32 FATGeometry::rootDirSectors() const {
    if (bytesPerSector == 0) return 0;
    return u32((u64(rootEntries) * FATDirectoryEntry::SIZE + bytesPerSector - 1) / bytesPerSector);
}

u64 FATGeometry::firstDataSector() const { return reservedSectors + u64(fatCount) * fatSize + rootDirSectors(); }

u32 FATGeometry::clusterCount() const {
    u64 first = firstDataSector();
    if (sectorsPerCluster == 0 || first >= totalSectors) return 0;
    return u32((totalSectors - first) / sectorsPerCluster);
}

FATGrowth growFATLayout(const FATGeometry& g, u64 targetSize) {
    FATGrowth none;
    if (!g.valid()) return none;
    u64 size = targetSize > 0xFFFFFFFFull ? 0xFFFFFFFFull : targetSize;
    if (size <= g.totalSectors || size / g.sectorsPerCluster > 0x10000000ull) return none;
    u32 n = g.clusterCount();
    bool fat32Form = g.rootEntries == 0;
    // A fixed root region with a FAT32 cluster count mounts as FAT32 over a
    // FAT16 layout: nothing sensible can be grown from it.
    if (!fat32Form && (n < FAT16_MIN_CLUSTERS || n >= FAT32_MIN_CLUSTERS)) return none;

    FATGrowth r;
    LayoutRequest q{size,
                    g.reservedSectors,
                    0,
                    g.fatCount,
                    g.sectorsPerCluster,
                    g.fatSize,
                    (256 * g.sectorsPerCluster + g.fatCount) / 2,
                    128,
                    FAT32_MAX_CLUSTERS};
    if (fat32Form) {
        if (!fitLayout(q, &r)) return none;
        r.kind = FAT_GROW_FAT32;
        r.newRootEntries = 0;
    } else {
        const FATClusterSizeRow* row = fat16RowFor(g.sectorsPerCluster);
        if (!row) return none;
        bool converted = false;
        if (size >= row->sectorBound) {
            // The old root region moves to the end of the new FATs, so they grow at least by it.
            q.reserved = g.reservedSectors < 32 ? 32 : g.reservedSectors;
            q.minFatSize = g.fatSize + g.rootDirSectors();
            converted = fitLayout(q, &r) && r.newClusterCount >= FAT32_MIN_CLUSTERS;
        }
        if (converted) {
            r.kind = FAT_GROW_TO_FAT32;
            r.newRootEntries = 0;
        } else {
            LayoutRequest q16{size,
                              g.reservedSectors,
                              g.rootDirSectors(),
                              g.fatCount,
                              g.sectorsPerCluster,
                              g.fatSize,
                              256 * g.sectorsPerCluster + g.fatCount,
                              256,
                              FAT16_MAX_CLUSTERS};
            if (!fitLayout(q16, &r)) return none;
            r.kind = FAT_GROW_FAT16;
            r.newRootEntries = g.rootEntries;
        }
    }
    // A growth that gains nothing, loses clusters or moves the copied sectors
    // past the target's end is no growth.
    if (r.newSize <= g.totalSectors || r.newClusterCount < n || r.newFirstDataSector < g.firstDataSector()) return none;
    if (u64(g.totalSectors) + r.dataShift(g) > size) return none;
    return r;
}
