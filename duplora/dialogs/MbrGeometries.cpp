/*
 * Derives the other three geometries from the first one, which is only read.
 */
#include "MbrGeometries.h"

void computeGeometries(MbrHelperOptions& o) {
    u32 total = u32(o.cylinders[0]) * o.heads[0] * o.sectorsPerTrack[0];
    u16 c = o.cylinders[0];
    u32 h = o.heads[0];
    // 1023 cylinders with 16 heads become 511/32, 255/64 and then 127/128, where the head count
    // ends the loop.
    while (h >= 1 && h <= 127 && c >= 2) {
        c = u16(c >> 1);
        h *= 2;
    }
    o.cylinders[1] = c;
    o.heads[1] = u8(h);
    o.sectorsPerTrack[1] = o.sectorsPerTrack[0];
    u16 lba = u16(total / 16065);
    // A total below 16065 sectors still gets one cylinder.
    o.cylinders[2] = lba ? lba : 1;
    o.heads[2] = 255;
    o.sectorsPerTrack[2] = 63;
    o.cylinders[3] = o.cylinders[2];
    o.heads[3] = 255;
    o.sectorsPerTrack[3] = 63;
}
