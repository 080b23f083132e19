/*
 * Checks how a DiskLayoutBar divides its pixel width among partition and free-space entries, and
 * how moves, scaling, resets, keys and drags change those widths and the entry sizes behind them.
 * The bar tests build entries from small tables, hand them to a bar and read back two parallel
 * lists: entries() in the units of the table and columns() in pixels. The fixture's Counter
 * listens to bars built by make(), so a test can also tell whether a change was reported. Tests
 * that use keys or the mouse first put the bar in a frame and step the app.
 */
#include "duplora/core/Resources.h"
#include "duplora/screens/DiskLayoutBar.h"
#include "widgets/tests/WidgetKit.h"

namespace {
struct Counter : LayoutBarListener {
    u32 calls = 0;
    void layoutChanged() override { ++calls; }
};

// One row of a test table, filled by position: kind, then minimum, current size and maximum.
// Swapping two numbers still compiles but changes the limits under test.
struct Area {
    u32 kind;
    u64 min, size, max;
};

// Builds a fresh list with a new entry per row, in table order, which is also the column order
// from left to right. initialSize is not filled in here, although the reset test later expects it
// to hold the starting size.
Ref<TList<Ref<LayoutBarEntry>>> makeEntries(std::initializer_list<Area> areas) {
    Ref<TList<Ref<LayoutBarEntry>>> l = TList<Ref<LayoutBarEntry>>::create();
    for (const Area& a : areas) {
        Ref<LayoutBarEntry> e = LayoutBarEntry::create();
        e->kind = a.kind;
        e->minSize = a.min;
        e->size = a.size;
        e->maxSize = a.max;
        l->add(e);
    }
    return l;
}

std::vector<u64> pixelSizes(const Ref<DiskLayoutBar>& bar) {
    std::vector<u64> v;
    for (u32 i = 0; i < bar->columns()->size(); ++i) v.push_back(bar->columns()->get(i)->size);
    return v;
}
// Width used inside the border: the columns plus one separator pixel between neighbours, so three
// columns add 2. The bar needs at least one column, or the subtraction wraps.
u64 pixelSum(const Ref<DiskLayoutBar>& bar) {
    u64 s = 0;
    for (u64 x : pixelSizes(bar)) s += x;
    return s + (bar->columns()->size() - 1);
}

constexpr u32 P = LayoutBarEntry::PARTITION, F = LayoutBarEntry::FREE_SPACE;

class LayoutBar : public WidgetTest {
protected:
    Ref<Counter> counter = makeRef<Counter>();
    void SetUp() override {
        WidgetTest::SetUp();
        loadResources();
    }
    // The listener is attached after the entries, so the counter sees only what a test does to the
    // bar afterwards.
    Ref<DiskLayoutBar> make(u32 width, std::initializer_list<Area> areas) {
        Ref<DiskLayoutBar> bar = DiskLayoutBar::create(width, 30);
        bar->setEntries(makeEntries(areas));
        bar->setListener(counter);
        return bar;
    }
};

TEST_F(LayoutBar, ColumnsShareTheWidthAndNarrowPartitionsKeepTenPixels) {
    // 1002 pixels of room for 1000 MiB: one pixel per MiB, apart from the
    // 2 MiB partition that takes its ten first.
    Ref<DiskLayoutBar> bar = make(1004, {{P, 100, 500, 900}, {P, 1, 2, 2}, {F, 0, 498, 498}});
    std::vector<u64> px = pixelSizes(bar);
    EXPECT_EQ(px[1], 10u);
    EXPECT_LE(px[0] + px[1] + px[2] + 2, 1002u);
    EXPECT_GE(px[0], 495u);
    EXPECT_EQ(bar->columns()->get(1)->minSize, 10u);
    // The border takes pixel 0, so column 0 covers 1 to px[0], a separator follows at 1 + px[0],
    // and column 1 starts at 2 + px[0].
    EXPECT_EQ(bar->columnAt(1, 5), 0);
    EXPECT_EQ(bar->columnAt(s32(1 + px[0]), 5), -1);  // the separator
    EXPECT_EQ(bar->columnAt(s32(2 + px[0]), 5), 1);
    EXPECT_EQ(bar->columnAt(2000, 5), -1);
}

TEST_F(LayoutBar, MovingTakesRoomOnlyFromFreeSpaceWithinTheLimits) {
    Ref<DiskLayoutBar> bar = make(404, {{P, 100, 200, 400}, {F, 0, 100, 100}, {P, 50, 100, 100}});
    std::vector<u64> before = pixelSizes(bar);
    // Growing by more than the free space gives just the free space.
    bar->moveColumn(0, 5000);
    std::vector<u64> px = pixelSizes(bar);
    // The 402 pixels inside the border, less two separators, leave 400 for 400 units, so a pixel
    // is worth one unit. The partition grows from 200 to 300, short of its maximum of 400, because
    // the free column had only 100 to give.
    EXPECT_EQ(px[0], before[0] + before[1]);
    EXPECT_EQ(px[1], 0u);
    EXPECT_EQ(px[2], before[2]);
    EXPECT_EQ(counter->calls, 1u);
    EXPECT_EQ(bar->entries()->get(0)->size, 300u);
    // Shrinking stops at the pixel minimum, the room going to the free column.
    bar->moveColumn(0, -5000);
    px = pixelSizes(bar);
    EXPECT_EQ(px[0], bar->columns()->get(0)->minSize);
    EXPECT_EQ(bar->entries()->get(0)->size, 100u);
    EXPECT_EQ(pixelSum(bar), 402u);
    // The last column never moves, nor does anything without a column.
    counter->calls = 0;
    bar->moveColumn(2, -10);
    bar->moveColumn(-1, 10);
    bar->moveColumn(0, 0);
    EXPECT_EQ(counter->calls, 0u);
    bar->resetSizes();
    EXPECT_EQ(counter->calls, 1u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(bar->entries()->get(i)->size, bar->entries()->get(i)->initialSize);
    // Comparing with the starting pixels shows that the reset restored the layout itself; the loop
    // above would also pass if size and initialSize were both wrong in the same way.
    EXPECT_EQ(pixelSizes(bar), before);
}

TEST_F(LayoutBar, ScaleSpreadsTheFreeSpaceOverGrowablePartitions) {
    Ref<DiskLayoutBar> bar = make(404, {{P, 10, 100, 1000}, {P, 10, 100, 100}, {F, 0, 200, 200}});
    bar->scaleSizes();
    Ref<TList<Ref<LayoutBarEntry>>> m = bar->entries();
    // All 200 free units go to the first partition, 100 + 200 = 300, since the second already
    // stands at its maximum of 100.
    EXPECT_EQ(m->get(0)->size, 300u);
    EXPECT_EQ(m->get(1)->size, 100u);
    EXPECT_EQ(m->get(2)->size, 0u);
    EXPECT_EQ(counter->calls, 1u);
}

// Sums of 0, columns below their minimum and bars narrower than every
// column's least width neither divide by zero nor reach past the bar.
TEST_F(LayoutBar, DegenerateSizesStayInsideTheBar) {
    Ref<DiskLayoutBar> zero = make(200, {{P, 0, 0, 0}, {F, 0, 0, 0}, {P, 0, 0, 0}});
    EXPECT_LE(pixelSum(zero), 198u);
    zero->moveColumn(0, 5);
    zero->moveColumn(0, -5);
    zero->scaleSizes();
    zero->resetSizes();

    // Thirty-two partitions in 100 pixels: each still fits.
    Ref<TList<Ref<LayoutBarEntry>>> many = TList<Ref<LayoutBarEntry>>::create();
    // Each pass makes its own entry, so no two columns share a size. Inside the border 98 pixels
    // remain, and 31 separators leave 67 for 32 columns, about two each.
    for (u32 i = 0; i < 32; ++i) many->add(makeEntries({{P, 1, 1, 1}})->get(0));
    Ref<DiskLayoutBar> narrow = DiskLayoutBar::create(100, 30);
    narrow->setEntries(many);
    EXPECT_FALSE(narrow->isOverfull());
    EXPECT_LE(pixelSum(narrow), 98u);

    // The only growable partition is empty: the free room still goes to it.
    Ref<DiskLayoutBar> grow0 = make(200, {{P, 0, 0, 100}, {P, 10, 10, 10}, {F, 0, 50, 50}});
    // A share in proportion to current size would be 0 of 0 here, as the second partition is fixed
    // at 10. The empty one takes all 50, still below its maximum of 100.
    grow0->scaleSizes();
    EXPECT_EQ(grow0->entries()->get(0)->size, 50u);
}

TEST_F(LayoutBar, KeysSelectAndResizeEvenWhileDraggingIsLocked) {
    Ref<Frame> f = frame(10, 10, 420, 60);
    Ref<DiskLayoutBar> bar = make(404, {{P, 100, 200, 400}, {F, 0, 100, 100}, {P, 50, 100, 100}});
    f->content()->add(bar);
    app->step();
    bar->comp()->requestFocus();
    u64 width0 = bar->columns()->get(0)->size;
    run("key kpplus\nkey kpplus\n");
    EXPECT_EQ(bar->columns()->get(0)->size, width0 + 2);
    run("key kpminus\n");
    EXPECT_EQ(bar->columns()->get(0)->size, width0 + 1);
    // One press more than there are steps, in both directions: the selection stops at the last and
    // first column, where wrapping round would give 0 and then 2.
    run("key right\nkey right\nkey right\n");
    EXPECT_EQ(bar->selected(), 2);
    run("key left\nkey left\nkey left\n");
    EXPECT_EQ(bar->selected(), 0);

    // A locked drag changes nothing; unlocked, one event moves 1024 pixels at most.
    Point start = at(bar->comp(), 5, 10);
    move(start);
    press(true);
    move(start.add(Point(40, 0)));
    // The bar starts out locked, so the 40 pixel drag leaves only the net one pixel gained by the
    // keys.
    EXPECT_EQ(bar->columns()->get(0)->size, width0 + 1);
    press(false);
    bar->setDragLocked(false);
    move(start);
    press(true);
    move(start.add(Point(30, 0)));
    press(false);
    // The one pixel from the keys plus the 30 dragged.
    EXPECT_EQ(bar->columns()->get(0)->size, width0 + 31);
    // The bar takes room only from free space, so the drag stops where it ends.
    move(start);
    press(true);
    move(start.add(Point(1000, 0)));
    press(false);
    EXPECT_EQ(bar->columns()->get(1)->size, 0u);
    EXPECT_EQ(pixelSum(bar), 402u);
}

TEST_F(LayoutBar, MoreThanThirtyTwoEntriesShowOnlyTheMessage) {
    Ref<Frame> f = frame(10, 10, 420, 60);
    Ref<TList<Ref<LayoutBarEntry>>> many = TList<Ref<LayoutBarEntry>>::create();
    // One entry above the 32 that the narrow bar still accepts. Beyond that limit clicks and keys
    // must neither change the selection nor reach the listener.
    for (u32 i = 0; i < 33; ++i) many->add(makeEntries({{P, 1, 10, 20}})->get(0));
    Ref<DiskLayoutBar> bar = DiskLayoutBar::create(404, 40);
    bar->setEntries(many);
    bar->setListener(counter);
    f->content()->add(bar);
    app->step();
    EXPECT_TRUE(bar->isOverfull());
    bar->comp()->requestFocus();
    click(at(bar->comp(), 20, 10));
    run("key right\nkey kpplus\n");
    EXPECT_EQ(counter->calls, 0u);
    EXPECT_EQ(bar->selected(), 0);
    std::string shown;
    for (const Comp::DrawnText& t : bar->comp()->drawnTexts()) shown += t.text + "|";
    EXPECT_EQ(shown, "Too many partitions|to show them all.|");
}

// The index counts from 0 while labels start at 1: index 8 gives "9" and index 9 gives "A".
TEST(LayoutBarLabels, OneToNineThenLetters) {
    std::string s;
    for (u32 i = 0; i < 11; ++i) s += DiskLayoutBar::partitionLabel(i)->str();
    EXPECT_EQ(s, "123456789AB");
}
}  // namespace
