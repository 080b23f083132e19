#pragma once
#include "platform/system/Types.h"

// CHS geometry of a drive; all 0 until read (IDE drives only).
struct DiskGeometry {
    u32 sectorsPerTrack = 0;
    u32 cylinders = 0;
    u32 heads = 0;
    // The CHS cylinder and sector of a block; 0 when heads or sectors are 0.
    u64 cylinderOf(u64 lba) const;
    u64 sectorOf(u64 lba) const;
};
