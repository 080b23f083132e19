/*
 * Checks the drive page from outside: the drive list is pointed at sparse disk files, the page is
 * created and shown in the test frame, and its rows are clicked by the text they drew. The page is
 * then asked for its rows, its choice and its info box. The drives have to be in place before the
 * page is created, so each test sets them up first. Texts such as "#89" are string ids, since the
 * base fixture loads the "#id" language.
 */
#include "duplora/screens/DriveSelector.h"
#include "ScreenKit.h"

namespace {
#ifndef SCREENS_GOLDEN_DIR
#define SCREENS_GOLDEN_DIR "."
#endif

class DriveSelectorTest : public PageTest {
protected:
    // Four drives: 64, 32, 16 and 8 MiB, the first with a FAT volume.
    void fourDrives() {
        // The FAT volume repeats the partition's start and size: 40960 sectors of 512 bytes are 20
        // MiB.
        screenfixtures::makeDisk(dir, "a.img", 64, "2048,40960,6\n", {{2048, 40960}});
        for (const char* n : {"b.img", "c.img", "d.img"}) {
            u64 mb = n[0] == 'b' ? 32 : n[0] == 'c' ? 16 : 8;
            // The size left out in the script makes sfdisk give the partition the rest of the
            // disk.
            screenfixtures::makeDisk(dir, n, mb, "2048,,83\n");
        }
        screenfixtures::useDrives(dir, "a.img,b.img,c.img,d.img");
    }
};

TEST_F(DriveSelectorTest, DrivesWithTheirSizesAndTheInfoBoxFilled) {
    fourDrives();
    Ref<DriveSelector> p = DriveSelector::create(changes, false);
    show(p);
    ASSERT_EQ(p->rowCount(), 4u);
    EXPECT_NE(p->rowText(0)->str().find("64"), std::string::npos) << p->rowText(0)->str();
    EXPECT_NE(p->rowText(3)->str().find("8"), std::string::npos);
    // hasSelection is already true while selectedDrive is still -1, so it does not tell that a
    // drive was picked; it is false when the list holds no drive.
    EXPECT_TRUE(p->hasSelection());
    EXPECT_EQ(p->selectedDrive(), -1);
    // Labels count from 1 and drive indexes from 0, so "#2:" is drive 1, b.img.
    clickShowing("#2:");
    EXPECT_EQ(p->selectedDrive(), 1);
    EXPECT_GE(changes->calls, 1u);
    EXPECT_NE(p->infoValue(3)->str().find("b.img"), std::string::npos) << p->infoValue(3)->str();
    expectGolden(SCREENS_GOLDEN_DIR, "drive_page.png");
}

TEST_F(DriveSelectorTest, TheSourceIsDisabledAndFanCopyPicksThreeTargets) {
    fourDrives();
    Ref<DriveSelector> p = DriveSelector::create(changes, true);
    show(p);
    p->selectDrive(0);
    p->setExcludedDrive(0);
    EXPECT_FALSE(p->isRowEnabled(0));
    EXPECT_EQ(p->selectedDrive(), -1);
    for (u32 r = 1; r < 4; ++r) EXPECT_TRUE(p->isRowEnabled(r));
    clickShowing("#1:");
    EXPECT_EQ(p->selectedDrive(), -1);

    clickShowing("FanCopy");
    // Clicked in the order 4, 2, 3, yet selectedDrives gives the indexes ascending.
    clickShowing("#4:");
    clickShowing("#2:");
    clickShowing("#3:");
    EXPECT_EQ(p->selectedDrives(), (std::vector<u32>{1, 2, 3}));
    // Unchecking it clears the choice.
    clickShowing("FanCopy");
    EXPECT_TRUE(p->selectedDrives().empty());
    // With FanCopy off a second click replaces the first, so only index 3 is left.
    clickShowing("#3:");
    clickShowing("#4:");
    EXPECT_EQ(p->selectedDrives(), (std::vector<u32>{3}));
}

TEST_F(DriveSelectorTest, VolumesAreInformationRowsAndTheChoiceSurvivesTheListOption) {
    fourDrives();
    Ref<DriveSelector> p = DriveSelector::create(changes, true);
    show(p);
    p->setExcludedDrive(1);
    p->selectDrive(2);
    settle();
    clickShowing("#343");
    EXPECT_TRUE(p->listOption());
    ASSERT_GT(p->rowCount(), 4u);
    u32 volumes = 0;
    for (u32 r = 0; r < p->rowCount(); ++r) {
        // rfind from position 0 can match only at the start, so this skips rows that do not begin
        // with eight blanks, the mark of a volume row.
        if (p->rowText(r)->str().rfind("        ", 0) != 0) continue;
        ++volumes;
        EXPECT_FALSE(p->isRowEnabled(r)) << p->rowText(r)->str();
    }
    EXPECT_EQ(volumes, p->rowCount() - 4);
    EXPECT_EQ(p->selectedDrive(), 2);
    EXPECT_EQ(p->selectedDrives(), (std::vector<u32>{2}));
}

TEST_F(DriveSelectorTest, NoDriveGivesOneRowThatCannotBeChosen) {
    screenfixtures::useDrives(dir, "");
    Ref<DriveSelector> p = DriveSelector::create(changes, false);
    show(p);
    ASSERT_EQ(p->rowCount(), 1u);
    EXPECT_EQ(p->rowText(0)->str(), "#89");
    EXPECT_FALSE(p->isRowEnabled(0));
    EXPECT_FALSE(p->hasSelection());
    EXPECT_EQ(p->selectedDrive(), -1);
}
}  // namespace
