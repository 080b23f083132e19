#include <gtest/gtest.h>
#include <vector>
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/partitioner/PartMan.h"
#include "platform/ondisk/PartitionEntry.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

TEST(PartMan, RefusesWhatTheTableCannotHold) {
    Ref<MemBlockDev> dev = MemBlockDev::create(100000);
    Ref<PartMan> pm = PartMan::createAligned(dev, 2048, 0x100000);
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->freeSpace(true), 100000u - 2048);
    EXPECT_EQ(pm->freeSpace(false), 100000u - 4096);
    EXPECT_FALSE(pm->addPartition(100000 - 2047, 0x83, true, false));  // one sector too many
    EXPECT_FALSE(pm->addPartition(1000, 0x05, true, false));           // extended entries are the maker's own
    EXPECT_FALSE(pm->addPartition(1000, 0, true, false));
    EXPECT_FALSE(pm->addPartition(0, 0x83, true, false));
    EXPECT_EQ(pm->partitionCount(), 0u);
    ASSERT_TRUE(pm->addPartition(1000, 0x83, true, false));
    ASSERT_TRUE(pm->addPartition(1000, 0x83, false, false));
    ASSERT_TRUE(pm->addPartition(1000, 0x83, true, false));
    // A primary after the logical ones closes the extended partition.
    EXPECT_EQ(pm->freeSpace(false), 0u);
    EXPECT_FALSE(pm->addPartition(1000, 0x83, false, false));
    ASSERT_TRUE(pm->addPartition(1000, 0x83, true, false));
    // Three primaries and the extended one fill the four slots.
    EXPECT_EQ(pm->freeSpace(true), 0u);
    EXPECT_FALSE(pm->addPartition(10, 0x83, true, false));
    EXPECT_FALSE(pm->getPartition(4, nullptr, nullptr));
    u64 start = 0, size = 0;
    ASSERT_TRUE(pm->getPartition(1, &start, &size));
    EXPECT_EQ(start, 6144u);  // its record at 4096, one unit in front
    EXPECT_EQ(size, 1000u);
}

TEST(PartMan, ChsValuesAreCappedPastCylinder1023) {
    const u64 cylinder = 255 * 63;
    TempDir dir;
    ASSERT_TRUE(makeSparseFile(dir.file("d.img"), 1100 * cylinder * 512));
    Ref<FileBlockDev> dev = FileBlockDev::create(dir.file("d.img"), true);
    Ref<PartMan> pm = PartMan::create(dev, 63, 63, 255);
    ASSERT_TRUE(pm);
    ASSERT_TRUE(pm->addPartition(cylinder - 63, 0x07, true, true));
    ASSERT_TRUE(pm->addPartition(1050 * cylinder, 0x07, true, false));
    ASSERT_TRUE(pm->commit());
    std::vector<u8> mbr(512);
    ASSERT_EQ(dev->read(0, 1, mbr.data()), 1u);
    const u8* e0 = PartitionEntry::slotIn(mbr.data(), 0);
    const u8* e1 = PartitionEntry::slotIn(mbr.data(), 1);
    // Sector 63 is the first of head 1 on cylinder 0.
    EXPECT_EQ(std::vector<u8>(e0 + 1, e0 + 4), (std::vector<u8>{1, 1, 0}));
    EXPECT_EQ(std::vector<u8>(e0 + 5, e0 + 8), (std::vector<u8>{254, 63, 0}));
    EXPECT_EQ(e0[0], 0x80);
    EXPECT_EQ(std::vector<u8>(e1 + 1, e1 + 4), (std::vector<u8>{0, 1, 1}));  // cylinder 1
    EXPECT_EQ(std::vector<u8>(e1 + 5, e1 + 8), (std::vector<u8>{254, 0xFF, 0xFF}));
    EXPECT_EQ(getLE32(e1 + 8), cylinder);
}

// The extended partition asked for: its first record at its start, its size
// kept behind the last logical partition, a primary behind it; a wish in
// front of where the record may go, or past the device's end, is not taken.
TEST(PartMan, KeptExtendedPartitionHasItsStartAndSize) {
    struct Case {
        u64 wishStart, wishSize;
        u64 start, size;  // the extended entry written
    } cases[] = {{16384, 40000, 16384, 40000}, {2048, 40000, 4096, 3048}, {16384, 90000, 6144, 3048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wishStart);
        Ref<MemBlockDev> dev = MemBlockDev::create(100000);
        Ref<PartMan> pm = PartMan::createAligned(dev, 2048, 0x100000);
        ASSERT_TRUE(pm);
        ASSERT_TRUE(pm->addPartition(1000, 0x0C, true, false));
        if (c.wishStart == 16384 && c.wishSize == 90000) ASSERT_TRUE(pm->addPartition(1000, 0x83, true, false));
        pm->keepExtended(c.wishStart, c.wishSize);
        ASSERT_TRUE(pm->addPartition(1000, 0x06, false, false));
        ASSERT_TRUE(pm->addPartition(1000, 0x07, true, false));
        u64 start = 0, size = 0;
        ASSERT_TRUE(pm->getPartition(pm->partitionCount() - 1, &start, &size));
        EXPECT_GT(start, c.start + c.size - 1) << "the primary behind the extended partition";
        ASSERT_TRUE(pm->commit());
        u8 mbr[512];
        ASSERT_EQ(dev->read(0, 1, mbr), 1u);
        bool found = false;
        for (u32 i = 0; i < 4; ++i) {
            PartitionEntry e = PartitionEntry::read(mbr, i);
            if (!e.isExtended()) continue;
            found = true;
            EXPECT_EQ(e.start, c.start);
            EXPECT_EQ(e.count, c.size);
        }
        EXPECT_TRUE(found);
    }
}
