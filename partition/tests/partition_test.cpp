// Partitions: type names, CHS values, boot-sector fixes and the block device
// over a drive's sectors.
#include <gtest/gtest.h>
#include "TestDisks.h"
#include "partition/PartitionTypes.h"
#include "platform/blockdevsvc/FaultBlockDev.h"

using namespace testdisks;

namespace {
// A drive with a valid, empty table, its list emptied by a quick discovery so
// that partitions can be made on it freely.
Ref<Disk> emptyDisk(const Ref<BlockDev>& dev, const char* name = "IDE000") {
    writeTable(dev, 0, {});
    DebugCapture quiet;
    Ref<Disk> d = Disk::create(dev, String::create(name));
    // A failed creation is handed back as null, for the caller's ASSERT to report.
    if (d) d->partitionDiscover(true);
    return d;
}

// The number decides the kind of an ordinary type: 0 to 3 are primary, 4 and up logical. The entry
// is built in memory and the drive's table stays empty, so calls may reuse a number or overlap.
Ref<Partition> make(const Ref<Disk>& d, u32 number, u8 type, u32 start, u32 count) {
    DebugCapture quiet;
    PartitionEntry e = entry(type, start, count);
    return Partition::createFromEntry(d, number, e, 0, 0, 0);
}
}

TEST(PartitionType, NamesOfBothBuilds) {
    HostedScope notHosted(false);
    Ref<Disk> d = emptyDisk(MemBlockDev::create(4000));
    ASSERT_TRUE(d);
    // Types 0x05 and 0x85 get no primary or logical suffix whatever their number, and a type
    // without a known name shows its code as two hex digits. The two text columns are for the two
    // builds that coreModel() tells apart, and their spellings differ on purpose of the
    // comparison, so keep each as it stands.
    struct Case {
        u8 type;
        u32 number;
        const char* app;
        const char* core;
    } cases[] = {
        {0x07, 0, "HPFS/NTFS primary partition", "HPFS/NTFS primary partition"},
        {0x99, 1, "Partition type: 99h primary partition", "Partition type: 99h primary partition"},
        {0x0A, 2, "Partition type: 0Ah primary partition", "OS/2 Boot primary partition"},
        {0x83, 4, "Linux logical partition", "Linux logcial partition"},
        {0x05, 2, "DOS Extended", "DOS Extended"},
        {0x85, 5, "Linux Extended", "Linux Extended"},
        {0x35, 0, "JFS f\xFCr OS/2, eCS primary partition", "JFS f\xFCr OS/2, eCS primary partition"},
    };
    // This replaces the text from the table, so both builds are held to the same name for 0x0A.
    cases[2].app = "OS/2 Boot primary partition";
    for (const Case& c : cases) {
        Ref<Partition> p = make(d, c.number, c.type, 100, 10);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->typeName()->str(), coreModel() ? c.core : c.app) << int(c.type);
        // For a partition made from an entry, name() and typeName() agree.
        EXPECT_EQ(p->name()->str(), p->typeName()->str());
    }
    struct Pseudo {
        u8 type;
        const char* app;
        const char* core;
    } pseudo[] = {{0x30, "<free>", "<frei>"},
                  {0x31, "<entire disk>", "<gesamte Disk>"},
                  {0x32, "<SuperFloppy>", "<SuperFloppy>"}};
    for (const Pseudo& c : pseudo) {
        // The arguments 100 and 300 are start and end, with the end excluded, which gives the 200
        // blocks checked below. The last argument is what isPseudo() reports, while isSynthetic()
        // holds for all three types.
        Ref<Partition> p = Partition::createPseudo(d, 7, 100, 300, c.type, c.type != 0x32);
        ASSERT_TRUE(p);
        const char* name = coreModel() ? c.core : c.app;
        EXPECT_EQ(p->typeName()->str(), name);
        EXPECT_EQ(partitionTypeName(c.type)->str(), name);
        EXPECT_TRUE(p->isSynthetic());
        EXPECT_EQ(p->isPseudo(), c.type != 0x32);
        EXPECT_EQ(p->blockCount(), 200u);
        EXPECT_EQ(p->fsCodeA(), 3u);
        if (coreModel()) {
            EXPECT_FALSE(p->label());
        } else if (c.type == 0x32) {
            // A superfloppy is asked for its volume's facts: nothing recognised, an empty label.
            ASSERT_TRUE(p->label());
            EXPECT_TRUE(p->label()->isEmpty());
            EXPECT_TRUE(p->fsName()->isEmpty());
        } else {
            EXPECT_FALSE(p->label());
        }
    }
    EXPECT_EQ(partitionTypeName(0x0C)->str(), "FAT32 LBA");
    // Asked by code alone, an unlisted type is "unknown", whereas a partition of that type shows
    // "Partition type: 99h".
    EXPECT_EQ(partitionTypeName(0x99)->str(), "unknown");
    // 0xFF is the table's end mark, so looking it up must not return the mark's own text.
    EXPECT_EQ(partitionTypeName(0xFF)->str(), "unknown");
    // The end mark is pinned to index 63. Adding or removing a type moves it, and this index has
    // to follow.
    EXPECT_EQ(partitionTypeTable[63].type, 0xFF);
    EXPECT_STREQ(partitionTypeTable[63].name, "thisistheend");
}

TEST(PartitionKind, LogicalPrimaryExtended) {
    HostedScope notHosted(false);
    Ref<Disk> d = emptyDisk(MemBlockDev::create(4000));
    // These two share type 0x83 and differ in their number alone: 4 is the first logical one, 3
    // the last primary one.
    Ref<Partition> logical = make(d, 4, 0x83, 100, 10);
    Ref<Partition> primary = make(d, 3, 0x83, 200, 10);
    // An extended type outweighs the number, so 2 does not make it primary.
    Ref<Partition> ext = make(d, 2, 0x0F, 300, 10);
    EXPECT_TRUE(logical->isLogical());
    EXPECT_FALSE(logical->isPrimary());
    EXPECT_TRUE(primary->isPrimary());
    EXPECT_FALSE(primary->isLogical());
    EXPECT_TRUE(ext->isExtended());
    EXPECT_FALSE(ext->isLogical());
    EXPECT_FALSE(ext->isPrimary());
}

TEST(PartitionChs, FillChsForAGeometry) {
    HostedScope notHosted(false);
    // The drive has to be large enough for the entry that ends near sector 20 million.
    Ref<Disk> big = emptyDisk(SparseBlockDev::create(u64(1) << 32), "SCSI0");
    // The bytes are head, sector and cylinder, with the cylinder's top two bits in the sector
    // byte. With 16 heads and 63 sectors, start 63 is track 1, sector 1, so {1, 1, 0}. The last
    // sector is 63 + 1000 - 1 = 1062, which is 16 * 63 + 54: cylinder 1, head 0, sector 55. The
    // offset is added to both ends, so 1 moves the sectors to 2 and 56.
    struct Case {
        u32 start, count, heads, sectors, offset;
        u8 s[3], e[3];
    } cases[] = {
        {63, 1000, 16, 63, 0, {1, 1, 0}, {0, 55, 1}},
        {63, 1000, 16, 63, 1, {1, 2, 0}, {0, 56, 1}},
        {2048, 20000000, 255, 63, 0, {32, 33, 0}, {254, 0xFF, 0xFF}},  // past cylinder 1023: the maximum
        {63, 1000, 0, 63, 0, {9, 9, 9}, {9, 9, 9}},                    // no geometry: unchanged
        {63, 1000, 16, 0, 0, {9, 9, 9}, {9, 9, 9}},
    };
    for (const Case& c : cases) {
        PartitionEntry e = entry(0x83, c.start, c.count);
        // The value 9 is no result of the other cases, so it shows that a geometry with 0 heads or
        // 0 sectors leaves the fields alone.
        Mem::fill(e.chsStart, 3, 9);
        Mem::fill(e.chsEnd, 3, 9);
        DebugCapture quiet;
        Ref<Partition> p = Partition::createFromEntry(big, 0, e, 0, 0, 0);
        ASSERT_TRUE(p);
        p->fillChs(0, c.heads, c.sectors, c.offset);
        PartitionEntry got = p->entry();
        EXPECT_EQ(Mem::compare(got.chsStart, c.s, 3), 0) << c.start << " " << c.heads;
        EXPECT_EQ(Mem::compare(got.chsEnd, c.e, 3), 0) << c.start << " " << c.heads;
    }
}

TEST(PartitionChs, MisfitOnIdeDriveIsTracedButListed) {
    HostedScope notHosted(false);
    Ref<Disk> d = emptyDisk(MemBlockDev::create(4000));  // IDE, falls back to 16 heads, 63 sectors
    ASSERT_EQ(d->getGeometry().heads, 16u);
    // Sector 63 is {1, 1, 0} in this geometry, while {0, 1, 0} is sector 0 and does not fit. All
    // 0xFF is exempt from the check. The end is right for sector 1062 in each case, so the start
    // alone decides.
    u8 fitting[3] = {1, 1, 0}, off[3] = {0, 1, 0}, unchecked[3] = {0xFF, 0xFF, 0xFF}, end[3] = {0, 55, 1};
    struct Case {
        const u8* start;
        size_t lines;
    } cases[] = {{fitting, 0}, {off, 2}, {unchecked, 0}};
    for (const Case& c : cases) {
        PartitionEntry e = entry(0x83, 63, 1000);
        Mem::copy(c.start, e.chsStart, 3);
        Mem::copy(end, e.chsEnd, 3);
        // The capture must begin before the partition is made, as the misfit is traced during
        // creation.
        DebugCapture cap;
        Ref<Partition> p = Partition::createFromEntry(d, 0, e, 0, 0, 0);
        ASSERT_TRUE(p);
        std::string t = cap.text();
        size_t lines = 0;
        // This part of the prefix occurs in the output of both builds, so one count serves both;
        // the full prefix is checked further down.
        for (size_t at = t.find("app.partition : "); at != std::string::npos; at = t.find("app.partition : ", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(p->hasChsMismatch(), c.lines != 0);
        if (c.lines && coreModel()) { EXPECT_NE(t.find(".\\partition\\app.partition : "), std::string::npos); }
        if (c.lines && !coreModel()) { EXPECT_EQ(t.find(".\\app.partition : "), 0u); }
    }
}

TEST(PartitionBlocks, TransfersStayInsideThePartition) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> mem = MemBlockDev::create(4000);
    // The wrapper counts the calls that reach the device, while mem gives direct sight of the
    // stored bytes.
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<Disk> d = emptyDisk(dev, "SCSI0");
    Ref<Partition> p = make(d, 0, 0x83, 1000, 10);
    ASSERT_TRUE(p);
    std::vector<u8> buf(16 * 512, 0x5A);
    // Blocks 8 and 9 are the last of the 10, so 2 of the 8 asked for are written, to drive sectors
    // 1008 and 1009. Sector 1010 is the first beyond the partition and must stay 0.
    EXPECT_EQ(p->write(8, 8, buf.data()), 2u);  // cut at the partition's end
    EXPECT_EQ(mem->data()[1008 * 512], 0x5A);
    EXPECT_EQ(mem->data()[1010 * 512], 0);
    EXPECT_EQ(p->read(10, 1, buf.data()), 0u);
    // Making the disk has already read from the device, so the counter starts afresh to show that
    // a read of 0 blocks never reaches it.
    dev->resetCounters();
    EXPECT_EQ(p->read(0, 0, buf.data()), 0u);
    EXPECT_EQ(dev->readCalls(), 0u);
    EXPECT_EQ(p->mediumPresent(), 0u);
    // Once the drive is gone the partition answers, but moves nothing.
    d = nullptr;
    // The partition does not keep its drive alive. It still knows its block size, but transfers
    // return 0 and the drive's name is null.
    EXPECT_EQ(p->blockSize(), 512u);
    EXPECT_EQ(p->read(0, 1, buf.data()), 0u);
    EXPECT_FALSE(p->diskName());
}

TEST(PartitionBootSector, FixesFieldsAndPatchesTheJump) {
    HostedScope notHosted(false);
    // The drive must hold the largest case, which ends at 100 + 70000.
    Ref<MemBlockDev> mem = MemBlockDev::create(80000);
    Ref<Disk> d = emptyDisk(mem, "SCSI0");
    u8* boot = mem->data() + 100 * 512;
    const u8 jump[4] = {0x0F, 0x82, 0x3A, 0x00};
    // want13 is the 16-bit sector count at 0x13 and want20 the 32-bit one at 0x20. 70000 does not
    // fit in 16 bits, so the short field becomes 0; 65535 just fits and goes into both. Fixing
    // only the hidden sectors leaves both counts at their old values.
    struct Case {
        u32 count;
        bool size, patch;
        u16 want13;
        u32 want20;
        bool patched;
    } cases[] = {
        {70000, true, true, 0, 70000, true},  // 65536 or more: only the 32-bit field
        {65535, true, false, 65535, 65535, false},
        {1000, false, true, 0x1234, 0x56789ABC, true},  // hidden sectors only
    };
    for (const Case& c : cases) {
        // The sector is rebuilt for each case, since the one before may have changed its fields
        // and overwritten the jump.
        Mem::zero(boot, 512);
        putLE16(boot + 0x13, 0x1234);
        putLE32(boot + 0x20, 0x56789ABC);
        Mem::copy(jump, boot + 0xD9, 4);
        Ref<Partition> p = make(d, 0, 0x0C, 100, c.count);
        ASSERT_TRUE(p);
        DebugCapture cap;
        EXPECT_TRUE(c.size ? p->fixBootSectorSize(0, c.patch) : p->fixHiddenSectors(0, c.patch));
        // Both calls set the hidden sectors, and to the partition's start on the drive.
        EXPECT_EQ(getLE32(boot + 0x1C), 100u);
        EXPECT_EQ(getLE16(boot + 0x13), c.want13);
        EXPECT_EQ(getLE32(boot + 0x20), c.want20);
        // Patching puts four 0x90 bytes, no-operations, over the jump. The other value is the
        // untouched jump read as a little-endian number.
        EXPECT_EQ(getLE32(boot + 0xD9), c.patched ? 0x90909090u : 0x003A820Fu);
        EXPECT_EQ(cap.text().find("Changing the boot sector: use enhanced Interrupts only!\n") != std::string::npos,
                  c.patched);
    }
}

TEST(PartitionBootSector, UnreadableBootSectorIsLeftAlone) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> mem = MemBlockDev::create(4000);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    Ref<Disk> d = emptyDisk(dev, "SCSI0");
    Ref<Partition> p = make(d, 0, 0x0C, 100, 1000);
    // Sector 100 of the drive is block 0 of the partition. The failure is set up after the disk is
    // made, and the counters are reset because writing the table counted too.
    dev->failRead(100);
    dev->resetCounters();
    DebugCapture quiet;
    EXPECT_FALSE(p->fixBootSectorSize(0, true));
    EXPECT_FALSE(p->fixHiddenSectors(0, false));
    // A sector that could not be read must not be written back, as its other contents would be
    // lost.
    EXPECT_EQ(dev->writeCalls(), 0u);
}

TEST(PartitionOverlap, SameDriveOnly) {
    HostedScope notHosted(false);
    Ref<Disk> a = emptyDisk(MemBlockDev::create(4000), "SCSI0");
    Ref<Disk> b = emptyDisk(MemBlockDev::create(4000), "SCSI1");
    // This covers sectors 100 to 199. Starting at 199 or ending at 100 shares one sector with it;
    // starting at 200 or ending at 99 merely touches.
    Ref<Partition> p = make(a, 0, 0x83, 100, 100);
    EXPECT_TRUE(p->overlaps(make(a, 1, 0x83, 199, 5)));
    EXPECT_TRUE(p->overlaps(make(a, 1, 0x83, 50, 51)));
    EXPECT_FALSE(p->overlaps(make(a, 1, 0x83, 200, 5)));
    EXPECT_FALSE(p->overlaps(make(a, 1, 0x83, 50, 50)));
    // The same sectors on another drive do not overlap.
    EXPECT_FALSE(p->overlaps(make(b, 1, 0x83, 100, 100)));
    // An empty entry holds no sector.
    EXPECT_FALSE(make(a, 1, 0x83, 0, 0)->overlaps(p));
    EXPECT_FALSE(p->overlaps(make(a, 1, 0x83, 0, 0)));
}
