// The resize dialog: the columns for the smallest target, the keep, spread
// and manual choices, the sizes each target gets on OK, and the answers.
#include "duplora/core/Resources.h"
#include "duplora/screens/ResizeDialog.h"
#include "widgets/tests/WidgetKit.h"

namespace {
constexpr u64 MIB = 2048;  // blocks of 512 bytes
constexpr u32 P = LayoutBarEntry::PARTITION, F = LayoutBarEntry::FREE_SPACE;

struct Answers : ResizeChoiceListener {
    std::vector<std::string> calls;
    void applyResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancel) override {
        calls.push_back(std::string(resize ? "resize" : "plain") + (areas ? " areas" : "") + (cancel ? " cancel" : ""));
    }
};

AreaInfo area(u32 type, u64 current, u64 min, u64 max) {
    AreaInfo a;
    a.areaType = type;
    a.currentSize = current;
    a.minimumSize = min;
    a.maximumSize = max;
    a.fileSystem = String::create(type == AreaInfo::TYPE_PARTITION ? "FAT32" : "");
    return a;
}

class Resize : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        setenv("DUPLORA_LANGUAGE", "en", 1);
        static bool loaded = loadResources();
        ASSERT_TRUE(loaded);
        parent = frame(0, 0, 800, 600);
        // The boot area, a partition that may grow to 1000 MiB, a gap and one
        // already at its maximum.
        areas = TList<AreaInfo>::create();
        areas->add(area(AreaInfo::TYPE_BOOT, 63, 63, 63));
        areas->add(area(AreaInfo::TYPE_PARTITION, 100 * MIB, 50 * MIB, 1000 * MIB));
        areas->add(area(AreaInfo::TYPE_GAP, 5000, 0, 5000));
        areas->add(area(AreaInfo::TYPE_PARTITION, 50 * MIB, 10 * MIB, 50 * MIB));
    }
    void TearDown() override {
        if (ResizeDialog::current()) ResizeDialog::current()->hide();
        WidgetTest::TearDown();
    }
    Ref<ResizeDialog> open(const std::vector<u64>& targets) {
        Ref<ResizeDialog> d = ResizeDialog::open(parent, areas, targets, u32(targets.size()), answers);
        app->step();
        return d;
    }
    u64 sizeOn(u32 index, u32 target) { return areas->get(index).targetSizes.at(target); }
    // What each target holds besides the partitions: 63 blocks, the boot
    // area and 63 blocks per partition.
    static constexpr u64 OVERHEAD = 63 + 63 + 2 * 63;

    Ref<Frame> parent;
    Ref<TList<AreaInfo>> areas;
    Ref<Answers> answers = makeRef<Answers>();
};
}  // namespace

TEST(FitToTarget, ShrinksInProportionToTheRoomAboveTheMinimum) {
    struct Case {
        u64 target;
        std::vector<u64> sizes;
    } cases[] = {
        {1000, {100, 300, 0}},  // more than enough: the initial sizes
        {300, {84, 217, 0}},    // 100 to give back from rooms of 50 and 250, in per mille, truncated
        {100, {50, 50, 0}},     // not even the minimums fit: the minimums
    };
    for (const Case& c : cases) {
        Ref<TList<Ref<LayoutBarEntry>>> l = TList<Ref<LayoutBarEntry>>::create();
        u64 init[3][3] = {{50, 100, 500}, {50, 300, 500}, {0, 10, 900}};
        for (u32 i = 0; i < 3; ++i) {
            Ref<LayoutBarEntry> e = LayoutBarEntry::create();
            e->kind = i == 2 ? F : P;
            e->minSize = init[i][0];
            e->size = e->initialSize = init[i][1];
            e->maxSize = init[i][2];
            l->add(e);
        }
        fitToTarget(l, c.target);
        std::vector<u64> got;
        for (u32 i = 0; i < 3; ++i) got.push_back(l->get(i)->size);
        EXPECT_EQ(got, c.sizes) << c.target;
    }
}

// Spreading on two targets: the smaller gets the bar's sizes, the larger the
// same layout grown to fill it; the partition at its maximum never grows and
// no target gets more than it holds.
TEST_F(Resize, SpreadFillsEachTargetWithoutExceedingIt) {
    std::vector<u64> targets = {400 * MIB, 800 * MIB};
    Ref<ResizeDialog> d = open(targets);
    Ref<TList<Ref<LayoutBarEntry>>> bar = d->layoutBar()->entries();
    ASSERT_EQ(bar->size(), 3u);
    EXPECT_EQ(bar->get(2)->kind, F);
    EXPECT_EQ(bar->get(0)->size + bar->get(1)->size + bar->get(2)->size, (400 * MIB - OVERHEAD) / MIB);
    run("clicktext Resize");
    EXPECT_EQ(answers->calls, std::vector<std::string>{"resize areas"});
    EXPECT_TRUE(areas->get(0).targetSizes.empty());
    EXPECT_TRUE(areas->get(2).targetSizes.empty());
    for (u32 t = 0; t < 2; ++t) {
        EXPECT_EQ(sizeOn(3, t), 50 * MIB) << t;
        EXPECT_LE(sizeOn(1, t) + sizeOn(3, t), targets[t] - OVERHEAD) << t;
    }
    EXPECT_EQ(sizeOn(1, 0), bar->get(0)->size * MIB);
    // the larger target is filled to the block
    EXPECT_EQ(sizeOn(1, 1) + sizeOn(3, 1), targets[1] - OVERHEAD);
}

// Keeping the sizes gives every target the exact current block counts.
TEST_F(Resize, KeepGivesTheCurrentSizes) {
    areas->set(1, area(AreaInfo::TYPE_PARTITION, 100 * MIB + 7, 50 * MIB, 1000 * MIB));
    open({400 * MIB, 800 * MIB});
    run("clicktext Keep the sizes\nclicktext Resize");
    for (u32 t = 0; t < 2; ++t) {
        EXPECT_EQ(sizeOn(1, t), 100 * MIB + 7);
        EXPECT_EQ(sizeOn(3, t), 50 * MIB);
    }
}

// The other buttons answer without sizes; the manual choice shows its hint.
TEST_F(Resize, NoResizeCancelAndManual) {
    open({400 * MIB});
    run("clicktext Set by hand");
    EXPECT_TRUE(driver->findText("Select a partition, then size it with + and -."));
    run("clicktext Keep as is");
    open({400 * MIB});
    run("clicktext Cancel");
    EXPECT_EQ(answers->calls, (std::vector<std::string>{"plain", "plain cancel"}));
    EXPECT_TRUE(areas->get(1).targetSizes.empty());
}

// Its headline says what holds: targets with room beyond the partitions, or
// targets that do not hold the partitions as they are.
TEST_F(Resize, TheHeadlineSaysWhetherTheTargetsHaveRoomToSpare) {
    const char* room = "The targets have more room than the partitions use.";
    const char* tight = "The partitions do not fit the targets as they are.";
    open({400 * MIB});
    EXPECT_TRUE(driver->findText(room));
    EXPECT_FALSE(driver->findText(tight));
    run("clicktext Cancel");
    open({120 * MIB});
    EXPECT_TRUE(driver->findText(tight));
    EXPECT_FALSE(driver->findText(room));
}

// A target smaller than the overhead and the partitions' minimums: nothing
// wraps around, the partitions stay at their minimums.
TEST_F(Resize, TinyTargetDoesNotUnderflow) {
    Ref<ResizeDialog> d = open({100, 300 * MIB});
    Ref<TList<Ref<LayoutBarEntry>>> bar = d->layoutBar()->entries();
    EXPECT_EQ(bar->get(0)->size, 50u);
    EXPECT_EQ(bar->get(1)->size, 10u);
    run("clicktext Resize");
    EXPECT_EQ(sizeOn(1, 0), 50 * MIB);
    EXPECT_EQ(sizeOn(3, 0), 10 * MIB);
    EXPECT_LE(sizeOn(1, 1) + sizeOn(3, 1), 300 * MIB - OVERHEAD);
}

// The dialog in English with the spread choice over two partitions and free
// space (ninja screens_goldens writes the picture).
TEST_F(Resize, ResizeDialogGolden) {
    open({400 * MIB, 800 * MIB});
    app->step();
    expectGolden(SCREENS_GOLDEN_DIR, "resize_dialog.png");
}
