#include "WidgetKit.h"
#include "widgets/ProgressBar.h"

namespace {
class Progress : public WidgetTest {
protected:
    // The application's bar at a width, in a frame at (100, 100).
    Ref<ProgressBar> bar(u32 width, u32 value = 0, u32 maximum = 100) {
        Ref<ProgressBar> b = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, value, maximum);
        Ref<Frame> f = frame(100, 100, 300, 40);
        f->content()->setLayout(nullptr);
        f->content()->add(b);
        b->comp()->setBounds(Point(0, 0), Dim(width, 16));
        app->step();
        return b;
    }
    Ref<Image> surface() { return frames.back()->surface()->copy(); }
    // The bounding box of the pixels that differ between two pictures.
    static Rect changed(const Ref<Image>& a, const Ref<Image>& b) {
        Rect r;
        for (u32 y = 0; y < a->height(); ++y)
            for (u32 x = 0; x < a->width(); ++x)
                if (a->pixel(s32(x), s32(y)) != b->pixel(s32(x), s32(y)))
                    r = r.unite(Rect(s32(x), s32(y), s32(x), s32(y)));
        return r;
    }
    // Block i's colour at its middle, in frame coordinates.
    u32 block(u32 i) { return frames.back()->surface()->pixel(4 + 4 * s32(i) + 1, 8) & 0xFFFFFF; }
};
}  // namespace

TEST_F(Progress, SizesOfTheApplicationsBar) {
    Ref<ProgressBar> b = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
    EXPECT_EQ(b->comp()->requestSize(1), Dim(87, 16));
    EXPECT_EQ(b->comp()->requestSize(0), Dim(100, 16));
    EXPECT_EQ(b->comp()->requestSize(2), Dim(Dim::UNBOUNDED, 16));
    b->setValue(150);
    EXPECT_EQ(b->value(), 100u);
    // The initial value is not capped.
    EXPECT_EQ(ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 130, 100)->value(), 130u);
}

TEST_F(Progress, BlocksFollowTheWidth) {
    Ref<ProgressBar> b = bar(87, 50);
    u32 full = block(0), empty = block(19);
    EXPECT_NE(full, empty);
    EXPECT_EQ(block(9), full);  // 10 of 20 full
    EXPECT_EQ(block(10), empty);
    b = bar(100, 100);
    EXPECT_EQ(block(22), full);  // 23 positions, all full
    EXPECT_NE(block(23), full);  // beyond the last one: the frame's inside
}

TEST_F(Progress, UpdatesTouchOnlyTheChangedBlocks) {
    Ref<ProgressBar> b = bar(87, 40);
    u32 full = block(0), empty = block(19);
    Ref<Image> before = surface();
    b->setValue(45);  // block 8 fills
    Ref<Image> after = surface();
    EXPECT_EQ(changed(before, after), Rect(36, 4, 38, 11));
    EXPECT_EQ(block(8), full);
    b->setValue(40);  // and empties again
    EXPECT_EQ(changed(after, surface()), Rect(36, 4, 38, 11));
    EXPECT_EQ(block(8), empty);
    before = surface();
    b->setValue(41);  // no whole block more
    EXPECT_TRUE(changed(before, surface()).isEmpty());
    // What the update drew reaches the screen.
    app->step();
    Point p = at(b->comp(), 4 + 4 * 8 + 1, 8);
    EXPECT_EQ(wm->screen()->pixel(p.x, p.y) & 0xFFFFFF, empty);
}

TEST_F(Progress, DegenerateSizesAndMaximaPaintNothingAndEnd) {
    // A width below the margins, 0 before the first layout, a maximum of 0
    // or a block width and gap of 0: no endless loop, no division by zero.
    Ref<ProgressBar> narrow = bar(5, 50);
    narrow->setValue(100);
    Ref<ProgressBar> unlaid = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
    unlaid->setValue(60);
    Ref<ProgressBar> zeroMax = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 0);
    zeroMax->setValue(5);
    EXPECT_EQ(zeroMax->value(), 1u);
    Ref<ProgressBar> zeroPitch = ProgressBar::create(20, Dim(0, 8), Dim(4, 4), 0, 0, 100);
    for (Ref<ProgressBar> b : {zeroMax, zeroPitch}) {
        Ref<Frame> f = frame(100, 200, 200, 30);
        f->content()->add(b);
        app->step();
        b->setValue(50);
        app->step();
    }
    EXPECT_EQ(zeroPitch->comp()->requestSize(1), Dim(8, 16));
    Ref<ProgressBar> none = ProgressBar::create(0, Dim(3, 8), Dim(4, 4), 1, 0, 100);
    EXPECT_EQ(none->comp()->requestSize(1), Dim(8, 16));
}
