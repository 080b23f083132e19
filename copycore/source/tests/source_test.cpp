/*
 * Tests the copy source over an in-memory disk, the partition table reader, the fitting of target
 * sizes and the text helpers. The device tests share one layout from sampleDisk, built afresh on
 * each call, and wrap it in a medium whose offset chooses the view: all ones for the whole disk, a
 * sector number for the partition there or the rest of the disk. Expected offsets and sizes count
 * sectors of 512 bytes, so a change to the layout means reworking the numbers in those tests.
 */
#include <gtest/gtest.h>
#include "copycore/source/CopySource.h"
#include "copycore/source/MbrInfo.h"
#include "copycore/source/SourceDevices.h"
#include "copycore/source/TextMatch.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "tests/support/TableSectors.h"

namespace {

using testsupport::putTableEntry;

// 1000 sectors: primary at 63 (100), primary at 300 (100), extended at 500
// holding one logical partition at 563 (50); the rest is free.
Ref<MemBlockDev> sampleDisk() {
    Ref<MemBlockDev> d = MemBlockDev::create(1000);
    u8* mbr = d->data();
    putTableEntry(mbr, 0, 0x83, 63, 100, 0x80);
    putTableEntry(mbr, 1, 0x83, 300, 100);
    putTableEntry(mbr, 2, 0x05, 500, 300);
    putLE32(mbr + PartitionEntry::DISK_SIGNATURE_OFFSET, 0x12345678);
    // The logical partition's table lies in the first sector of the extended partition, and its
    // start counts from there: 500 + 63 = 563.
    putTableEntry(d->data() + 500 * 512, 0, 0x83, 63, 50);
    return d;
}

Ref<Medium> medium(const Ref<BlockDev>& d, u64 offset) {
    return Ref<Medium>(new Medium(d, offset, String::create("m")));
}

}  // namespace

// The expected areas cover all 1000 sectors without overlap, each tagged with its first sector.
// The gap from 400 to 563 runs across the start of the extended partition at 500, and the trailing
// area, 613 + 387 = 1000, takes in that partition's unused end.
TEST(CopySourceDevice, AreasOfADiskWithGapsAndALogicalPartition) {
    Ref<TList<AreaInfo>> areas = CopySourceDevice::create(medium(sampleDisk(), ALL_ONES64))->analyzeAreas();
    struct Want {
        u64 tag, size;
        u32 type;
        const char* label;
    } want[] = {{0, 63, 0, "Boot Area"},          {63, 100, 1, nullptr}, {163, 137, 2, "Gap"},
                {300, 100, 1, nullptr},           {400, 163, 2, "Gap"},  {563, 50, 1, nullptr},
                {613, 387, 2, "Trailing sectors"}};
    // Asserted, not just expected, because the loop below reads seven entries.
    ASSERT_EQ(areas->size(), 7u);
    for (u32 i = 0; i < 7; ++i) {
        const AreaInfo& a = areas->get(i);
        EXPECT_EQ(a.tag, want[i].tag) << i;
        EXPECT_EQ(a.currentSize, want[i].size) << i;
        EXPECT_EQ(a.areaType, want[i].type) << i;
        // A null label in the table leaves the area's label unchecked.
        if (want[i].label) { EXPECT_TRUE(a.label->equals(want[i].label)) << i; }
        if (a.areaType == AreaInfo::TYPE_PARTITION) {
            EXPECT_EQ(a.minimumSize, a.currentSize);  // not NTFS
        }
        EXPECT_EQ(a.blockSize, 512u);
    }
}

TEST(CopySourceDevice, PartitionStartsAlignmentAndMbr) {
    Ref<MemBlockDev> disk = sampleDisk();
    Ref<CopySource> s = CopySourceDevice::create(medium(disk, ALL_ONES64));
    EXPECT_EQ(s->sourceKind(), 0u);
    EXPECT_TRUE(s->asDevice());
    EXPECT_FALSE(s->asImage());
    EXPECT_TRUE(s->hasValidMbr());
    EXPECT_EQ(s->diskSignature(), 0x12345678u);
    // The extended entry is not counted, but the logical partition inside it is.
    ASSERT_EQ(s->partitionCount(), 3u);
    EXPECT_EQ(s->partitionOffset(0), 63u);
    EXPECT_EQ(s->partitionOffset(1), 300u);
    EXPECT_EQ(s->partitionOffset(2), 563u);
    // An index past the last partition gives 0.
    EXPECT_EQ(s->partitionOffset(3), 0u);
    EXPECT_FALSE(s->partitionsAligned());  // 63 x 512 is no multiple of 1024
    EXPECT_TRUE(s->canDefrag());
    // A partition as medium lists no partitions but still checks the drive's alignment.
    Ref<CopySource> p = CopySourceDevice::create(medium(disk, 300));
    EXPECT_EQ(p->partitionCount(), 0u);
    EXPECT_FALSE(p->partitionsAligned());

    // Sector 2048 x 512 is 1048576 bytes, a multiple of 1024, so this start counts as aligned.
    Ref<MemBlockDev> aligned = MemBlockDev::create(5000);
    putTableEntry(aligned->data(), 0, 0x07, 2048, 2000);
    EXPECT_TRUE(CopySourceDevice::create(medium(aligned, ALL_ONES64))->partitionsAligned());
    EXPECT_FALSE(CopySourceDevice::create(medium(MemBlockDev::create(10), ALL_ONES64))->hasValidMbr());
}

TEST(CopySourceDevice, MediumDeviceIsThePartitionOrTheRestOfTheDevice) {
    Ref<MemBlockDev> disk = sampleDisk();
    Ref<BlockDev> part = openMediumDevice(medium(disk, 300), false);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->blockCount(), 100u);
    Ref<BlockDev> rest = openMediumDevice(medium(disk, 450), true);  // no partition starts there
    // 1000 - 450 = 550 sectors up to the end of the disk.
    EXPECT_EQ(rest->blockCount(), 550u);
    u8 block[512];
    Mem::fill(block, sizeof block, 0x3C);
    // Block 0 of this view is sector 450 of the disk, and the write has to show up in the disk's
    // own memory.
    EXPECT_EQ(rest->write(0, 1, block), 1u);
    EXPECT_EQ(disk->data()[450 * 512], 0x3C);
    EXPECT_EQ(part->write(0, 1, block), 0u);  // read-only view
    EXPECT_FALSE(openMediumDevice(Ref<Medium>(new Medium()), false));
}

// Slot 1 stays empty, so slot 2 becomes the second entry; byte 4 of an entry is its type. A buffer
// of 511 bytes is one short of a sector and gives an invalid table.
TEST(MbrInfo, KeepsUsedSlotsInOrder) {
    u8 b[512] = {};
    putTableEntry(b, 0, 0x07, 2048, 10);
    putTableEntry(b, 2, 0x83, 4096, 10);
    Ref<MbrInfo> m = MbrInfo::create(b, 512);
    ASSERT_TRUE(m->isValid());
    ASSERT_EQ(m->entries().size(), 2u);
    EXPECT_EQ(m->entries()[0][4], 0x07);
    EXPECT_EQ(m->entries()[1][4], 0x83);
    EXPECT_FALSE(MbrInfo::create(b, 511)->isValid());
}

// The first area lacks 100 - 80 = 20, which the second gives up: 200 - 20 = 180, still above its
// minimum of 50.
TEST(AreaInfo, FitTargetSizesTakesTheDeficitFromOtherAreas) {
    Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
    AreaInfo a, b;
    a.minimumSize = 100;
    a.targetSizes = {80};
    b.minimumSize = 50;
    b.targetSizes = {200};
    list->add(a);
    list->add(b);
    fitTargetSizes(list);
    EXPECT_EQ(list->get(0).targetSizes[0], 100u);
    EXPECT_EQ(list->get(1).targetSizes[0], 180u);
    AreaInfo found;
    EXPECT_FALSE(findAreaByTag(list, 7, &found));
}

TEST(AreaInfo, PrintsAList) {
    Ref<MemOutStrm> out = MemOutStrm::create();
    // A null list prints a line of its own instead of failing.
    printAreaInfoListTo(nullptr, out);
    EXPECT_EQ(out->text(), "AreaInfoList not set\n");
}

TEST(TextMatch, WildcardsAndSplitting) {
    struct Case {
        const char* text;
        const char* pattern;
        bool caseSensitive, match;
    } cases[] = {{"pagefile.sys", "*.sys", false, true},
                 {"PAGEFILE.SYS", "*.sys", false, true},
                 {"PAGEFILE.SYS", "*.sys", true, false},
                 {"", "*", false, false},
                 {"hiberfil.sys", "hiber*", false, true},
                 {"abc", "*x", false, false},
                 {"abc", "abc", true, true},
                 {"abcd", "abc", true, false}};
    // A failed expectation does not stop the loop, so the text and pattern are printed to tell the
    // cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(matchWildcard(String::create(c.text), String::create(c.pattern), c.caseSensitive), c.match)
            << c.text << " " << c.pattern;
    Ref<TList<Ref<String>>> pieces = splitText(String::create("a;;b;"), ';');
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_TRUE(pieces->get(0)->equalsExact("a"));
    EXPECT_TRUE(pieces->get(1)->equalsExact("b"));
}
