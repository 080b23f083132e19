/*
 * Drives the dialog that asks which partition to use and checks what its listener is told. The
 * fixture opens it over a main frame with a mixed list of areas, and scripted clicks then select a
 * row, choose, cancel or close. Answers records each call in order, so the tests can check both
 * the content and the number of answers.
 */
#include "duplora/core/Resources.h"
#include "duplora/screens/PartitionChoiceDialog.h"
#include "widgets/tests/WidgetKit.h"

namespace {
struct Answer {
    s32 index;
    AreaInfo area;
};
struct Answers : PartitionChoiceListener {
    std::vector<Answer> seen;
    void partitionChosen(s32 index, const AreaInfo& area) override { seen.push_back({index, area}); }
};

// The sector count serves as both size and tag, which lets a test recognise an area by its number.
// A null label stays null instead of becoming an empty string.
AreaInfo area(u32 type, const char* label, u64 sectors) {
    AreaInfo a;
    a.areaType = type;
    a.label = label ? String::create(label) : nullptr;
    a.currentSize = sectors;
    a.tag = sectors;
    return a;
}

class PartitionChoiceTest : public WidgetTest {
protected:
    Ref<Answers> answers = makeRef<Answers>();
    Ref<Frame> main;
    void SetUp() override {
        WidgetTest::SetUp();
        // Set before loadResources so that the texts appear as their numbers; the row texts and
        // clicks below rely on forms such as "#569".
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        loadResources();
        main = frame(0, 0, 640, 480);
    }
    void TearDown() override {
        WidgetTest::TearDown();
        // The environment belongs to the whole process, so the language is put back for tests that
        // run later.
        setenv("DUPLORA_LANGUAGE", "en", 1);
    }
    // A boot area, a partition named as FAT stores it (padded with blanks), a
    // gap and a partition without a name.
    Ref<PartitionChoiceDialog> open() {
        Ref<TList<AreaInfo>> areas = TList<AreaInfo>::create();
        areas->add(area(AreaInfo::TYPE_BOOT, nullptr, 63));
        areas->add(area(AreaInfo::TYPE_PARTITION, "NO NAME    ", 2048000));
        areas->add(area(AreaInfo::TYPE_GAP, nullptr, 100));
        areas->add(area(AreaInfo::TYPE_PARTITION, nullptr, 4096000));
        Ref<PartitionChoiceDialog> d = PartitionChoiceDialog::open(main, areas, answers);
        app->step();
        return d;
    }
};

TEST_F(PartitionChoiceTest, RowsForThePartitionsOnlyAndChooseAnswersTheRowsArea) {
    Ref<PartitionChoiceDialog> d = open();
    ASSERT_EQ(d->rowCount(), 2u);
    // The blanks that pad the name are gone, and a missing name leaves two spaces in the next row.
    EXPECT_EQ(d->rowText(0)->str(), "#1 #60 (NO NAME) 1#0000");
    EXPECT_EQ(d->rowText(1)->str(), "#2 #60  2#0000");
    run("clicktext #2 #60  2#0000\nclicktext #569\n");
    ASSERT_EQ(answers->seen.size(), 1u);
    // The index counts partition rows, not areas: the chosen partition is row 1 but stands at
    // position 3 in the list passed in.
    EXPECT_EQ(answers->seen[0].index, 1);
    EXPECT_EQ(answers->seen[0].area.currentSize, 4096000u);
    EXPECT_FALSE(d->frame()->isVisible());
}

TEST_F(PartitionChoiceTest, CancelAndClosingAnswerNoChoiceOnce) {
    open();
    run("clicktext #570\n");
    Ref<PartitionChoiceDialog> second = open();
    second->frame()->requestClose();
    app->step();
    ASSERT_EQ(answers->seen.size(), 2u);
    for (const Answer& c : answers->seen) {
        // Only the index of -1 marks a refusal. The area is an empty one whose type reads
        // TYPE_BOOT, so the type cannot tell the two cases apart.
        EXPECT_EQ(c.index, -1);
        EXPECT_EQ(c.area.currentSize, 0u);
        EXPECT_EQ(c.area.areaType, AreaInfo::TYPE_BOOT);
    }
}

// Choose with no row selected once ended the process; now the question stays open.
TEST_F(PartitionChoiceTest, ChooseWithoutARowDoesNothing) {
    open();
    Ref<TList<AreaInfo>> none = TList<AreaInfo>::create();
    Ref<PartitionChoiceDialog> empty = PartitionChoiceDialog::open(main, none, answers);
    app->step();
    EXPECT_EQ(empty->rowCount(), 0u);
    run("clicktext #569\n");
    // This covers the replaced dialog too: it gave way to the new one without sending an answer.
    EXPECT_TRUE(answers->seen.empty());
    EXPECT_TRUE(empty->frame()->isVisible());
    // The earlier dialog was replaced in the slot.
    EXPECT_EQ(PartitionChoiceDialog::current(), empty);
    empty->frame()->requestClose();
    app->step();
}
}  // namespace
