#pragma once
#include "platform/system/Types.h"
#include "platform/ondisk/FATBootSector.h"

// A row of a cluster-size table: it applies when the volume's sector count is
// below sectorBound; sectors per cluster 0 means the volume is too small.
struct FATClusterSizeRow {
    u32 sectorBound;
    u32 sectorsPerCluster;
};

// Both end with {0, 0}. The FAT16 table stops after its 4194304 row.
extern const FATClusterSizeRow fat16ClusterSizes[];
extern const FATClusterSizeRow fat32ClusterSizes[];

// The first row of the table that applies to that many sectors; null when none does.
const FATClusterSizeRow* findClusterSizeRow(const FATClusterSizeRow* table, u64 sectors);

// Largest cluster counts that keep each FAT type. A FAT16 volume grows to at
// most 65520 clusters: some readers already refuse 0xFFF4 as a FAT16 count.
constexpr u32 FAT16_MAX_CLUSTERS = 65520;
constexpr u32 FAT32_MAX_CLUSTERS = 0x0FFFFFF5;
constexpr u32 FAT16_MIN_CLUSTERS = 0xFF5;
constexpr u32 FAT32_MIN_CLUSTERS = 0xFFF5;

// The boot-sector values of a volume, as far as its layout goes.
struct FATGeometry {
    u32 bytesPerSector = 0;
    u32 sectorsPerCluster = 0;
    u32 reservedSectors = 0;
    u32 fatCount = 0;
    u32 fatSize = 0;
    u32 rootEntries = 0;  // 0: the FAT32 form, whose root directory lies in clusters
    u32 totalSectors = 0;

    // The layout fields of a boot sector.
    static FATGeometry of(const FATBootSector& boot);
    // Powers of two in range, a data region that exists and a FAT that holds it.
    bool valid() const;
    u32 rootDirSectors() const;
    u64 firstDataSector() const;
    u32 clusterCount() const;
};

enum FATGrowthKind {
    FAT_GROW_NONE,      // the volume keeps its layout and is not resized
    FAT_GROW_FAT16,     // larger FATs, the same reserved area and root region
    FAT_GROW_TO_FAT32,  // FAT16 becomes FAT32: 32 reserved sectors, no root region
    FAT_GROW_FAT32,     // larger FATs
};

// The layout a volume gets on a larger target. The copy's relocation plan and
// the resize after it both take it from growFATLayout, so that the sectors the
// copy moved are where the resize expects them.
struct FATGrowth {
    FATGrowthKind kind = FAT_GROW_NONE;
    u32 newSize = 0;  // sectors the grown volume covers (at most the target)
    u32 newReserved = 0;
    u32 newFatSize = 0;
    u32 newRootEntries = 0;
    u32 newClusterCount = 0;
    u32 newFirstDataSector = 0;

    u32 fatGrowth(const FATGeometry& g) const { return newFatSize - g.fatSize; }
    u32 reservedGrowth(const FATGeometry& g) const { return newReserved - g.reservedSectors; }
    // What the root region and the data region move by.
    u64 dataShift(const FATGeometry& g) const { return u64(newFirstDataSector) - g.firstDataSector(); }
};

// Sizes above 32 bits are taken as 0xFFFFFFFF. FAT_GROW_NONE for FAT12, a
// FAT16 cluster size outside the FAT16 table, a target not larger than the
// volume, a target too large for the cluster size (more than 0x10000000
// clusters), and a geometry that does not hold together. A FAT16 volume
// becomes FAT32 only when its table row says so and the FAT32 layout has at
// least 65525 clusters; otherwise it grows as FAT16, at most to
// FAT16_MAX_CLUSTERS. FAT32 grows to at most 0x0FFFFFF5 clusters.
FATGrowth growFATLayout(const FATGeometry& g, u64 targetSize);
