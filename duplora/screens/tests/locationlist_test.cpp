#include "duplora/screens/ImageLocationList.h"
#include "ScreenKit.h"

namespace {
class LocationListTest : public PageTest {
protected:
    Ref<TextList> list = TextList::create(false);
    // Drive 0 with two FAT volumes (C:, D:), drive 1 with one (E:).
    Ref<ImageLocationList> make(bool target) {
        screenfixtures::makeDisk(dir, "a.img", 64, "2048,20480,6\n22528,20480,6\n", {{2048, 20480}, {22528, 20480}});
        screenfixtures::makeDisk(dir, "b.img", 32, "2048,20480,6\n", {{2048, 20480}});
        screenfixtures::useDrives(dir, "a.img,b.img");
        Ref<ImageLocationList> l = ImageLocationList::create(list, target);
        l->fill(false);
        return l;
    }
    std::string states() {
        std::string s;
        for (u32 r = 0; r < list->rowCount(); ++r) s += list->isRowEnabled(r) ? "o" : "x";
        return s;
    }
};

TEST_F(LocationListTest, VolumesUnderTheirDrivesWithTheirRoomAsTargets) {
    Ref<ImageLocationList> l = make(true);
    ASSERT_EQ(list->rowCount(), 5u);
    EXPECT_EQ(states(), "xooxo");
    EXPECT_EQ(list->rowText(1)->str().rfind("        C:", 0), 0u) << list->rowText(1)->str();
    EXPECT_NE(list->rowText(1)->str().find("#396"), std::string::npos);
    s32 e = l->locationOfRow(4).first;
    EXPECT_EQ(l->locationOfRow(4).second, -1);
    EXPECT_EQ(l->rowOfLocation(e, -1), 4);
    l->selectPartition(e, -1);
    EXPECT_EQ(l->selectedDrive(), e);
    EXPECT_EQ(l->selectedPartitions(), (std::vector<s32>{-1}));
    EXPECT_EQ(l->locationOfRow(0), (std::pair<s32, s32>{-1, -1}));
    EXPECT_EQ(l->rowOfLocation(-1, -1), -1);
}

// An image was once offered a volume of the very drive or partition being
// imaged; with no snapshot on this host that image would hold itself.
TEST_F(LocationListTest, TheSourcesVolumesAreNeverOffered) {
    Ref<ImageLocationList> l = make(true);
    l->setExcluded(0, -1);  // the whole first drive
    EXPECT_EQ(states(), "xxxxo");
    l->setExcluded(0, 1);  // its second partition
    EXPECT_EQ(states(), "xxxxo");
    s32 c = l->locationOfRow(1).first;
    l->setExcluded(c, -1);  // the volume C: itself
    EXPECT_EQ(states(), "xxoxo");
    l->setExcluded(-1, -1);
    EXPECT_EQ(states(), "xooxo");
}
}  // namespace
