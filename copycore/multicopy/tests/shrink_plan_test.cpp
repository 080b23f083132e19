#include <gtest/gtest.h>
#include <vector>
#include "copycore/multicopy/NTFSPlanCover.h"
#include "copycore/multicopy/ShrinkView.h"
#include "platform/blockdevsvc/MemBlockDev.h"

namespace {

// A plan that holds only its relocations, as a read-back record would.
class FixedPlan : public NTFSDefragScheme {
public:
    explicit FixedPlan(const std::vector<NTFSRelocation>& list) {
        for (const NTFSRelocation& r : list) map[r.from] = r;
    }
    bool write(const Ref<OutStrm>&) override { return false; }
    bool read(const Ref<InStrm>&) override { return false; }
    u32 typeTag() override { return 0x4F4E4450; }
    SectorShift mapSector(u64) override { return SectorShift{0, ALL_ONES64}; }
    bool apply(const Ref<BlockDev>&, const Ref<ProgressCounter>&) override { return false; }
    u64 lastCluster() override { return 0; }
    u64 packedEnd() override { return 0; }
    u32 sectorsPerCluster() override { return 8; }
    const std::map<u64, NTFSRelocation>& relocations() override { return map; }
    const std::set<u32>& movedRecords() override { return records; }
    u64 endSector() override { return ALL_ONES64; }
    void setEndSector(u64) override {}
    bool fitsTarget(u64) override { return true; }

private:
    std::map<u64, NTFSRelocation> map;
    std::set<u32> records;
};

u64 minus(u64 v) { return u64(0) - v; }

}  // namespace

TEST(NTFSPlanCover, UnmovedClustersMustNotLieWhereMovedDataGoes) {
    // 100..109 go to 10..19, 200..203 to 20..23; 30..39 stay where they are.
    Ref<NTFSDefragScheme> plan(new FixedPlan({{100, 10, minus(90)}, {200, 4, minus(180)}, {30, 10, 0}}));
    NTFSPlanCover cover(plan);
    struct Case {
        u64 first, last;
        bool conflict;
    } cases[] = {
        {0, 9, false},      // below every target range
        {5, 10, true},      // reaches the first moved cluster's new place
        {19, 19, true},     // the last cluster of the first target range
        {24, 29, false},    // between the target ranges
        {23, 24, true},     // the end of the second target range
        {30, 39, false},    // a relocation onto itself covers its clusters
        {100, 109, false},  // moved itself: its old place is free on the target
        {100, 110, false},  // the unmoved cluster 110 lies in no target range
        {95, 105, false},  {0, ALL_ONES64, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cover.unmovedOverMoved(c.first, c.last), c.conflict) << c.first << "-" << c.last;
    EXPECT_FALSE(NTFSPlanCover(Ref<NTFSDefragScheme>(new FixedPlan({}))).unmovedOverMoved(0, ALL_ONES64));
}

TEST(NTFSPlanCover, MovedClustersAreNotCheckedEvenWhereTheyLand) {
    // Two runs swap places; a third goes to 15..17.
    Ref<NTFSDefragScheme> plan(new FixedPlan({{10, 5, 10}, {20, 5, minus(10)}, {40, 3, minus(25)}}));
    NTFSPlanCover cover(plan);
    EXPECT_FALSE(cover.unmovedOverMoved(10, 14));
    EXPECT_FALSE(cover.unmovedOverMoved(20, 24));
    EXPECT_TRUE(cover.unmovedOverMoved(10, 24));  // 15..17 stay, and moved data goes there
    EXPECT_FALSE(cover.unmovedOverMoved(18, 24));
}

TEST(ShrinkView, ShowsTheVolumeSizeReadsZerosPastThePartitionAndRefusesWritesThere) {
    Ref<MemBlockDev> disk = MemBlockDev::create(64);
    std::vector<u8> fill(512 * 64, 0xAB);
    ASSERT_EQ(disk->write(0, 64, fill.data()), 64u);
    // A partition of 16 blocks at 8, shown as 40.
    Ref<ShrinkView> v = ShrinkView::create(disk, 8, 16, 40);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->blockCount(), 40u);
    std::vector<u8> buf(512 * 4, 0x11);
    EXPECT_EQ(v->read(14, 4, buf.data()), 4u);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[512 * 2 - 1], 0xAB);
    EXPECT_EQ(buf[512 * 2], 0);
    EXPECT_EQ(buf[512 * 4 - 1], 0);
    EXPECT_EQ(v->read(38, 4, buf.data()), 0u);  // past the shown end

    std::vector<u8> zeros(512 * 4, 0);
    EXPECT_EQ(v->write(15, 1, zeros.data()), 1u);  // the partition's last block
    EXPECT_EQ(v->write(15, 2, zeros.data()), 0u);  // reaches one past it: refused whole
    EXPECT_EQ(v->write(16, 1, zeros.data()), 0u);
    EXPECT_EQ(v->write(ALL_ONES64, 1, zeros.data()), 0u);
    std::vector<u8> after(512 * 64);
    ASSERT_EQ(disk->read(0, 64, after.data()), 64u);
    for (u64 b = 0; b < 64; ++b) EXPECT_EQ(after[b * 512], b == 8 + 15 ? 0 : 0xAB) << b;

    EXPECT_FALSE(ShrinkView::create(disk, 60, 16, 40));  // the partition leaves the device
    EXPECT_EQ(ShrinkView::create(disk, 8, 16, 4)->blockCount(), 16u);
}
