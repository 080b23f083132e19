// The geometries derived from the Normal one.
#include <gtest/gtest.h>
#include "duplora/dialogs/MbrGeometries.h"

TEST(MbrGeometries, LargeLbaAndUserFromNormal) {
    struct Case {
        u16 c;
        u8 h, s;
        u16 c1;
        u8 h1;
        u16 c2;
    } cases[] = {
        {1024, 16, 63, 128, 128, 64},  // 16 heads double three times
        {16383, 16, 63, 2047, 128, 1027},
        {1, 255, 63, 1, 255, 1},              // one cylinder: nothing to halve
        {5, 128, 63, 5, 128, 2},              // 128 heads stay
        {2, 1, 1, 1, 2, 1},                   // a total below one LBA cylinder gives 1
        {65535, 255, 63, 65535, 255, 65535},  // the LBA cylinders keep their low 16 bits
    };
    for (const Case& k : cases) {
        MbrHelperOptions o;
        o.cylinders[0] = k.c;
        o.heads[0] = k.h;
        o.sectorsPerTrack[0] = k.s;
        computeGeometries(o);
        EXPECT_EQ(o.cylinders[1], k.c1) << k.c;
        EXPECT_EQ(o.heads[1], k.h1) << k.c;
        EXPECT_EQ(o.sectorsPerTrack[1], k.s) << k.c;
        EXPECT_EQ(o.cylinders[2], k.c2) << k.c;
        EXPECT_EQ(o.heads[2], 255);
        EXPECT_EQ(o.sectorsPerTrack[2], 63);
        EXPECT_EQ(o.cylinders[3], o.cylinders[2]);
        EXPECT_EQ(o.heads[3], 255);
        EXPECT_EQ(o.sectorsPerTrack[3], 63);
    }
}
