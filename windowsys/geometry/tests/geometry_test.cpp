/*
 * Checks rectangle, point and colour arithmetic, and that a region keeps its area as rectangles
 * that do not overlap. A rectangle includes both of its corners, so its last column is the first
 * plus the width minus one. The region cases run from a table, each on a fresh region, comparing
 * area, bounds and overlap between parts.
 */
#include <gtest/gtest.h>
#include "windowsys/geometry/Geometry.h"

TEST(Geometry, RectanglesByCornersBothIncluded) {
    Rect r = Rect::ofSize(10, 20, 30, 40);
    // 30 wide from 10 ends at 10 + 30 - 1 = 39, and 40 high from 20 ends at 59.
    EXPECT_EQ(r, Rect(10, 20, 39, 59));
    EXPECT_EQ(r.size(), Dim(30, 40));
    EXPECT_TRUE(r.contains(Point(39, 59)));
    EXPECT_FALSE(r.contains(Point(40, 59)));
    EXPECT_TRUE(Rect::ofSize(0, 0, 0, 5).isEmpty());
    EXPECT_EQ(r.intersect(Rect(30, 50, 100, 100)), Rect(30, 50, 39, 59));
    EXPECT_TRUE(r.intersect(Rect(40, 0, 50, 100)).isEmpty());
    EXPECT_EQ(Rect().unite(r), r);
    // Sizes and moves beyond the coordinate range are cut, not wrapped.
    Rect huge(Point(2000000000, 0), Dim(0xFFFFFFFFu, 1));
    EXPECT_EQ(huge.x2, INT32_MAX);
    EXPECT_EQ(Rect(0, 0, 10, 10).translate(INT32_MAX, 0).x2, INT32_MAX);
    EXPECT_EQ(Point(5, 7).sub(Point(2, 3)), Point(3, 4));
    EXPECT_EQ(Color::rgb(0x30, 0x60, 0x90), 0x306090u);
}

TEST(Geometry, RegionsKeepDisjointParts) {
    struct Case {
        const char* what;
        std::vector<Rect> add;
        u64 area;
        Rect bounds;
    };
    // In the overlap case the squares share 5 to 9 on both axes, so the area is 100 + 100 - 25 =
    // 175.
    const Case cases[] = {
        {"one", {Rect(0, 0, 9, 9)}, 100, Rect(0, 0, 9, 9)},
        {"overlap counted once", {Rect(0, 0, 9, 9), Rect(5, 5, 14, 14)}, 175, Rect(0, 0, 14, 14)},
        {"inside adds nothing", {Rect(0, 0, 9, 9), Rect(2, 2, 3, 3)}, 100, Rect(0, 0, 9, 9)},
        {"cover swallows", {Rect(2, 2, 3, 3), Rect(0, 0, 9, 9)}, 100, Rect(0, 0, 9, 9)},
        {"apart", {Rect(0, 0, 0, 0), Rect(100, 100, 100, 100)}, 2, Rect(0, 0, 100, 100)},
        {"empty ignored", {Rect(), Rect(5, 5, 4, 4)}, 0, Rect()},
    };
    for (const Case& c : cases) {
        Region r;
        for (const Rect& x : c.add) r.add(x);
        EXPECT_EQ(r.area(), c.area) << c.what;
        EXPECT_EQ(r.bounds(), c.bounds) << c.what;
        for (size_t i = 0; i < r.parts().size(); ++i)
            for (size_t j = i + 1; j < r.parts().size(); ++j)
                EXPECT_FALSE(r.parts()[i].intersects(r.parts()[j])) << c.what;
    }
    // Many scattered parts fold into their bounds, which still covers them all.
    Region many;
    // The points lie three apart and never touch, so the part count can drop only by folding.
    for (s32 i = 0; i < 100; ++i) many.add(Rect(i * 3, 0, i * 3, 0));
    EXPECT_LE(many.parts().size(), 33u);
    for (s32 i = 0; i < 100; ++i) EXPECT_TRUE(many.contains(Point(i * 3, 0)));
    EXPECT_EQ(many.intersect(Rect(0, 0, 3, 0)).bounds().x1, 0);
}
