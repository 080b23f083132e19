/*
 * Lays out partitions on an image file, commits them and compares the result with what sfdisk
 * reads back from the same file. Each LayoutCase goes through one PartMan: the Wanted entries are
 * added in order, commit() writes the table, and the Expected entries are matched with sfdisk's by
 * partition number. After that the maker's own figures are compared with sfdisk's, and the first
 * sector is checked for its old boot code and its end mark.
 */
#include <gtest/gtest.h>
#include <vector>
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/ondisk/PartitionEntry.h"
#include "platform/partitioner/PartMan.h"
#include "tests/support/SfdiskTable.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

struct Wanted {
    u64 size;
    u32 type;
    bool primary;
    bool active;
};

struct Expected {
    u32 number;
    u64 start;
    u64 size;
    const char* type;
    bool bootable;
};

struct LayoutCase {
    const char* name;
    bool aligned;
    u64 firstSector;
    std::vector<Wanted> wanted;
    std::vector<Expected> expected;
};

// A disk with boot code and a signature that the new table must keep.
std::string makeDisk(TempDir& dir, u64 sectors) {
    std::string img = dir.file("disk.img");
    EXPECT_TRUE(makeSparseFile(img, sectors * 512));
    std::vector<u8> boot(512);
    for (u32 i = 0; i < PartitionEntry::TABLE_OFFSET; ++i) boot[i] = u8(i * 7 + 1);
    // Not the 0x55 of a valid boot sector, so the check at the end proves that commit() wrote the
    // mark.
    boot[510] = 0x11;
    EXPECT_TRUE(writeAt(img, 0, boot.data(), boot.size()));
    return img;
}

}  // namespace

TEST(PartManOracle, CommittedTablesReadBackAsLaidOut) {
    REQUIRE_TOOL("sfdisk");
    // In the aligned case the unit is 0x100000 bytes, 2048 sectors. Sector 63 rounds up to 2048,
    // the end of the first partition at 102048 to 102400, and 152400 to 153600. There the extended
    // partition begins with a record, and its first logical partition follows one unit later at
    // 155648.
    const std::vector<LayoutCase> cases = {
        {"aligned, two primaries and two logicals",
         true,
         63,
         {{100000, 0x0C, true, true},
          {50000, 0x83, true, false},
          {20000, 0x07, false, false},
          {30000, 0x06, false, true}},
         {{1, 2048, 100000, "c", true},
          {2, 102400, 50000, "83", false},
          {3, 153600, 208176 - 153600, "5", false},
          {5, 155648, 20000, "7", false},
          {6, 178176, 30000, "6", true}}},
        {"track layout from the first sector as given",
         false,
         63,
         {{1000, 0x0B, true, false}, {2000, 0x07, false, false}, {3000, 0x83, false, false}, {500, 0x0C, true, false}},
         {{1, 63, 1000, "b", false},
          {2, 1071, 6213 - 1071, "5", false},
          {5, 1134, 2000, "7", false},
          {6, 3213, 3000, "83", false},
          {3, 6237, 500, "c", false}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string img = makeDisk(dir, 400000);
        Ref<FileBlockDev> dev = FileBlockDev::create(img, true);
        ASSERT_TRUE(dev);
        // In the track case the unit is 63 sectors: 63 + 1000 is 1063, which rounds up to 1071.
        // The first logical partition starts at 1134, one track behind its record, and the later
        // primary at 6237, the next track after 6213.
        Ref<PartMan> pm = c.aligned ? PartMan::createAligned(dev, c.firstSector, 0x100000)
                                    : PartMan::create(dev, c.firstSector, 63, 255);
        ASSERT_TRUE(pm);
        for (const Wanted& w : c.wanted) ASSERT_TRUE(pm->addPartition(w.size, w.type, w.primary, w.active));
        // The extended partition is not counted here, but sfdisk lists it, so four wanted entries
        // become five expected ones.
        ASSERT_EQ(pm->partitionCount(), c.wanted.size());
        ASSERT_TRUE(pm->commit());

        std::vector<SfdiskPartition> got;
        std::string raw;
        ASSERT_TRUE(readSfdiskTable(img, &got, &raw)) << raw;
        ASSERT_EQ(got.size(), c.expected.size()) << raw;
        for (const Expected& e : c.expected) {
            bool found = false;
            for (const SfdiskPartition& p : got) {
                if (p.number != e.number) continue;
                found = true;
                EXPECT_EQ(p.start, e.start) << "partition " << e.number;
                EXPECT_EQ(p.size, e.size) << "partition " << e.number;
                EXPECT_EQ(p.type, e.type) << "partition " << e.number;
                EXPECT_EQ(p.bootable, e.bootable) << "partition " << e.number;
            }
            EXPECT_TRUE(found) << "partition " << e.number << "\n" << raw;
        }
        // What the maker reports is what the table holds.
        for (u32 i = 0; i < pm->partitionCount(); ++i) {
            u64 start = 0, size = 0;
            ASSERT_TRUE(pm->getPartition(i, &start, &size));
            bool found = false;
            // Matched by place, since indexes follow the order of adding: in the second case index
            // 1 is partition 5.
            for (const SfdiskPartition& p : got) found |= p.start == start && p.size == size;
            EXPECT_TRUE(found) << "created partition " << i;
        }
        u8 boot[512];
        ASSERT_TRUE(readAt(img, 0, boot, 512));
        for (u32 i = 0; i < PartitionEntry::TABLE_OFFSET; ++i) ASSERT_EQ(boot[i], u8(i * 7 + 1)) << "boot byte " << i;
        EXPECT_EQ(boot[510], 0x55);
        EXPECT_EQ(boot[511], 0xAA);
    }
}
