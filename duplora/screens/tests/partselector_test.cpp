#include "duplora/screens/PartSelector.h"
#include "ScreenKit.h"

namespace {
class PartSelectorTest : public PageTest {
protected:
    // 64 MiB: a FAT primary of 20 MiB, free space, an extended partition
    // holding one FAT logical of 16 MiB, and free space at the end; a second
    // drive of 16 MiB with one partition.
    void drives() {
        screenfixtures::makeDisk(dir, "a.img", 64, "label: dos\n2048,40960,6\n53248,65536,5\n55296,32768,6\n",
                                 {{2048, 40960}, {55296, 32768}});
        screenfixtures::makeDisk(dir, "b.img", 16, "2048,,83\n");
        screenfixtures::useDrives(dir, "a.img,b.img");
    }
    Ref<PartSelector> partitionsView(bool target) {
        Ref<PartSelector> p = PartSelector::create(changes, target);
        show(p);
        clickShowing("#342");
        EXPECT_TRUE(p->listOption());
        return p;
    }
    std::string rows(const Ref<PartSelector>& p) {
        std::string s;
        for (u32 r = 0; r < p->rowCount(); ++r) {
            auto [d, q] = p->rowLocation(r);
            s += std::to_string(d) + ":" + std::to_string(q) + (p->isRowEnabled(r) ? "" : "x") + " ";
        }
        return s;
    }
};

TEST_F(PartSelectorTest, PartitionsOfAnMbrDriveUnderTheirDriveWithTypesAndFreeSpace) {
    drives();
    Ref<PartSelector> p = partitionsView(false);
    // Header rows cannot be chosen; the logical partition and the free areas follow the primary.
    EXPECT_EQ(rows(p), "-1:-1x 0:0 0:1 0:2 0:3 0:4 -1:-1x 1:0 1:1 ");
    EXPECT_EQ(p->rowText(0)->str().rfind("#62 #1:", 0), 0u) << p->rowText(0)->str();
    EXPECT_NE(p->rowText(1)->str().find("#60 #1:"), std::string::npos);
    EXPECT_NE(p->rowText(1)->str().find("'DATA'"), std::string::npos);
    EXPECT_NE(p->rowText(7)->str().find("Linux"), std::string::npos) << p->rowText(7)->str();
    // Free space shows blanks where the others show the partition word, and its type.
    EXPECT_EQ(p->rowText(3)->str().find("#60"), std::string::npos);
    EXPECT_NE(p->rowText(3)->str().find("#90"), std::string::npos);
    EXPECT_TRUE(p->hasSelection());
    clickShowing("#60 #2:");
    EXPECT_EQ(p->selectedDrive(), 0);
    EXPECT_EQ(p->selectedPartition(), 1);
    EXPECT_GE(changes->calls, 1u);
    expectGolden(SCREENS_GOLDEN_DIR, "partition_page.png");
}

TEST_F(PartSelectorTest, TheExcludedPartitionAndWholeDriveAreRefused) {
    drives();
    Ref<PartSelector> p = partitionsView(true);
    p->setExcludedPartition(0, 1);
    EXPECT_EQ(rows(p), "-1:-1x 0:0 0:1x 0:2 0:3 0:4 -1:-1x 1:0 1:1 ");
    p->setExcludedPartition(1, -1);
    EXPECT_EQ(rows(p), "-1:-1x 0:0 0:1 0:2 0:3 0:4 -1:-1x 1:0x 1:1x ");
    // FanCopy: several targets, in row order, never the excluded drive's.
    clickShowing("FanCopy");
    clickShowing("#60 #2:");
    clickShowing("- 20 MB");
    EXPECT_EQ(p->selectedPartitions(), (std::vector<u32>{0, 1}));
    EXPECT_EQ(p->selectedDrives(), (std::vector<u32>{0, 0}));
}

TEST_F(PartSelectorTest, TheHostedDefaultListsVolumesUnderTheirDrive) {
    drives();
    Ref<PartSelector> p = PartSelector::create(changes, false);
    show(p);
    EXPECT_FALSE(p->listOption());
    // C: and D: on the first drive, E: on the second; volumes stand for themselves (-1).
    ASSERT_EQ(p->rowCount(), 5u);
    EXPECT_EQ(p->rowText(1)->str().rfind("        C:", 0), 0u) << p->rowText(1)->str();
    EXPECT_EQ(p->rowText(4)->str().rfind("        E:", 0), 0u) << p->rowText(4)->str();
    EXPECT_FALSE(p->isRowEnabled(0));
    EXPECT_TRUE(p->isRowEnabled(1));
    EXPECT_EQ(p->rowLocation(1).second, -1);
    // The whole first drive excluded takes its volumes with it.
    p->setExcludedPartition(0, -1);
    EXPECT_FALSE(p->isRowEnabled(1));
    EXPECT_FALSE(p->isRowEnabled(2));
    EXPECT_TRUE(p->isRowEnabled(4));
}
}  // namespace
