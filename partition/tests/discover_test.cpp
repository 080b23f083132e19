// Partition discovery over tables written in memory, in both builds.
#include <gtest/gtest.h>
#include "TestDisks.h"
#include "platform/blockdevsvc/FaultBlockDev.h"

using namespace testdisks;

namespace {

// Disk::create already runs the full discovery, so the quick mode is a second run on the same
// drive whose list replaces the first.
std::vector<Listed> discover(const Ref<BlockDev>& dev, bool quick, std::string* trace = nullptr) {
    DebugCapture cap;
    Ref<Disk> d = Disk::create(dev, String::create("IDE000"));
    EXPECT_TRUE(d);
    if (!d) return {};
    if (quick) {
        // Drops the trace of the full run, so that the caller sees only what the quick run wrote.
        cap.clear();
        d->partitionDiscover(true);
    }
    if (trace) *trace = cap.text();
    return listOf(d);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping occurrences would count
    // as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
}

TEST(Discover, StandardLayoutNumbersPrimariesLogicalsAndGaps) {
    HostedScope notHosted(false);
    // Logical partitions count from 4, whatever the number of primaries. Their starts are the
    // sector of their own table plus 63: the links 3000 and 6000 count from the extended start
    // 3000, which puts the tables at 3000, 6000 and 9000 and the data at 3063, 6063 and 9063.
    std::vector<Listed> tables = {
        {0, 0x07, 63, 937}, {1, 0x83, 1000, 1000}, {4, 0x0C, 3063, 1937}, {5, 0x83, 6063, 1937}, {6, 0x82, 9063, 2937}};
    std::vector<Listed> full = tables;
    // Gaps follow the real entries and are numbered by their place in the list, so 5 and 6 occur
    // twice. The first runs from 2000, the end of the second primary, to 3063, which is 1063
    // sectors; the table sector at 3000 counts as part of it.
    if (!coreModel()) {
        full.push_back({5, 0x30, 2000, 1063});
        full.push_back({6, 0x30, 5000, 1063});
        full.push_back({7, 0x30, 8000, 1063});
        full.push_back({8, 0x30, 12000, 8000});
    }
    EXPECT_EQ(discover(standardLayout(), false), full);
    // The quick mode also numbers every link entry.
    std::vector<Listed> quick = {
        {0, 0x07, 63, 937}, {1, 0x83, 1000, 1000}, {4, 0x0C, 3063, 1937}, {6, 0x83, 6063, 1937}, {8, 0x82, 9063, 2937}};
    // The links in the tables at 3000 and 6000 take the numbers 5 and 7, which leaves 6 and 8 for
    // the second and third logical partitions.
    EXPECT_EQ(discover(standardLayout(), true), quick);
}

TEST(Discover, LogicalPartitionsKnowTheirTables) {
    HostedScope notHosted(false);
    Ref<Disk> d = Disk::create(standardLayout(), String::create("SCSI0"));
    ASSERT_TRUE(d);
    // The argument is the place in the list, not the partition number: place 3 holds number 5. Its
    // table lies at 6000, while the base stays at the extended start 3000.
    Ref<Partition> l5 = d->getPartition(3);
    ASSERT_TRUE(l5);
    EXPECT_EQ(l5->number(), 5u);
    EXPECT_EQ(l5->ptLocation(), 6000u);
    EXPECT_EQ(l5->ptBase(), 3000u);
    EXPECT_EQ(l5->ptIndex(), 0u);
    EXPECT_TRUE(l5->isLogical());
    EXPECT_FALSE(l5->isPrimary());
    EXPECT_EQ(l5->blockCount(), 1937u);
    // An index one past the end gives null.
    EXPECT_FALSE(d->getPartition(d->partitionCount()));
}

TEST(Discover, DrivesWithoutUsableTable) {
    HostedScope notHosted(false);
    // Valid signature, four empty entries: a superfloppy in the full mode.
    Ref<MemBlockDev> empty = MemBlockDev::create(4000);
    writeTable(empty, 0, {});
    std::vector<Listed> sf;
    // The pseudo types 0x30, 0x31 and 0x32 are expected only when a model host is installed.
    if (!coreModel()) sf.push_back({0, 0x32, 0, 4000});
    EXPECT_EQ(discover(empty, false), sf);
    EXPECT_TRUE(discover(empty, true).empty());

    // No signature: the whole drive, with the German line.
    Ref<MemBlockDev> blank = MemBlockDev::create(4000);
    std::string trace;
    std::vector<Listed> whole;
    if (!coreModel()) whole.push_back({0, 0x31, 0, 4000});
    EXPECT_EQ(discover(blank, false, &trace), whole);
    EXPECT_NE(trace.find("NOT VALID\n"), std::string::npos);
    EXPECT_EQ(trace.find("Keine g\xFCltige partitionstabelle gefunden\n") != std::string::npos, !coreModel());
    EXPECT_TRUE(discover(blank, true).empty());

    // An unreadable MBR: the whole drive as a gap, when long enough.
    Ref<FaultBlockDev> bad = FaultBlockDev::create(standardLayout(4000));
    bad->failRead(0);
    EXPECT_EQ(discover(bad, false), whole);
    // Sectors count from 63 here too: 191 - 63 = 128 is not more than 128, so no entry appears
    // even with a host.
    Ref<FaultBlockDev> small = FaultBlockDev::create(MemBlockDev::create(191));
    small->failRead(0);
    EXPECT_TRUE(discover(small, false).empty());
}

TEST(Discover, GapsOfMoreThan128SectorsOnly) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> d = MemBlockDev::create(3000);
    // The first partition ends at 1000, which leaves 128 sectors before 1128 and no gap entry. The
    // second ends at 2000, which leaves 129 before 2129 and gives one. The third ends exactly at
    // the drive's last sector, so nothing follows it.
    writeTable(d, 0, {entry(0x83, 63, 937), entry(0x83, 1128, 872), entry(0x83, 2129, 871)});
    std::vector<Listed> want = {{0, 0x83, 63, 937}, {1, 0x83, 1128, 872}, {2, 0x83, 2129, 871}};
    if (!coreModel()) want.push_back({3, 0x30, 2000, 129});
    EXPECT_EQ(discover(d, false), want);
}

TEST(Discover, EntryChecksInOneTable) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> d = MemBlockDev::create(1000);
    // boot flag 0x01; overlapping the first; past the end; running past the end
    writeTable(d, 0,
               {entry(0x83, 100, 200, 0x01), entry(0x07, 63, 400), entry(0x83, 300, 100), entry(0x0B, 463, 5000)});
    Ref<MemBlockDev> far = MemBlockDev::create(1000);
    // The second entry starts at 1000, the first sector past the end, and must be left out whole,
    // not cut to a length of zero.
    writeTable(far, 0, {entry(0x83, 63, 100), entry(0x83, 1000, 10)});
    std::string trace;
    std::vector<Listed> got = discover(d, true, &trace);
    // Only accepted entries take a number, so slots 1 and 3 become 0 and 1. The last one is cut to
    // the drive's end: 1000 - 463 = 537.
    EXPECT_EQ(got, (std::vector<Listed>{{0, 0x07, 63, 400}, {1, 0x0B, 463, 537}}));
    EXPECT_NE(trace.find("this appears to not be a partition table\n"), std::string::npos);
    EXPECT_EQ(discover(far, true), (std::vector<Listed>{{0, 0x83, 63, 100}}));
}

TEST(Discover, ExtendedChainsThatLoopEnd) {
    HostedScope notHosted(false);
    // Link back to its own sector.
    Ref<MemBlockDev> self = MemBlockDev::create(20000);
    writeTable(self, 0, {entry(0x05, 3000, 9000)});
    writeTable(self, 3000, {entry(0x83, 63, 100), entry(0x05, 0, 100)});
    std::vector<Listed> one = discover(self, false);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one[0], (Listed{4, 0x83, 3063, 100}));
    // With a host there are two gaps as well, from 63 to 3063 and from 3163 to the end of the
    // drive.
    EXPECT_EQ(one.size(), coreModel() ? 1u : 3u);

    // Link back to the first table of the chain, a level earlier.
    Ref<MemBlockDev> ring = MemBlockDev::create(20000);
    writeTable(ring, 0, {entry(0x0F, 3000, 9000)});
    // The link 3000 counts from the extended start, so it leads to 6000; the link 0 in that table
    // leads back to 3000. A check against the current sector alone would miss this ring.
    writeTable(ring, 3000, {entry(0x83, 63, 100), entry(0x05, 3000, 100)});
    writeTable(ring, 6000, {entry(0x83, 63, 100), entry(0x05, 0, 100)});
    std::string trace;
    std::vector<Listed> got = discover(ring, false, &trace);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (Listed{4, 0x83, 3063, 100}));
    EXPECT_EQ(got[1], (Listed{5, 0x83, 6063, 100}));
    EXPECT_EQ(got.size(), coreModel() ? 2u : 5u);  // and the gaps before, between and after
    // BB8 is 3000 in hexadecimal. The line break in the search text tells a real read from the
    // message about a table read before, which has more text after the number.
    EXPECT_EQ(occurrences(trace, "Partitiontable at Sector BB8\n"), 1u);
    EXPECT_NE(trace.find("Partitiontable at Sector BB8 read before, ignored"), std::string::npos);
}

TEST(Discover, MoreThanFourNextTablesAreIgnored) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> d = MemBlockDev::create(20000);
    // Each extended start of the MBR counts from the one before it: tables at
    // 1000, 2000, 3000 and 4000, the first with the base 4000, the others 0.
    writeTable(d, 0,
               {entry(0x05, 1000, 1000), entry(0x05, 1000, 1000), entry(0x05, 1000, 1000), entry(0x05, 1000, 1000)});
    writeTable(d, 1000, {entry(0x05, 5000, 1000), entry(0x05, 6000, 1000)});
    writeTable(d, 2000, {entry(0x05, 11000, 1000), entry(0x05, 12000, 1000)});
    writeTable(d, 3000, {entry(0x05, 13000, 1000), entry(0x05, 14000, 1000)});
    writeTable(d, 4000, {entry(0x05, 15000, 1000), entry(0x05, 16000, 1000)});
    std::string trace;
    std::vector<Listed> got = discover(d, false, &trace);
    // The four tables hold eight links. The first two tables fill the four places, and the four
    // links of the last two tables are refused one by one.
    EXPECT_EQ(occurrences(trace, "More than four next tables, ignored: "), 4u);
    // In decimal these are 9000, 10000, 11000 and 12000. The first two are 5000 and 6000 with the
    // base 4000 added; the other two have the base 0. The refused 13000 would be 32C8.
    for (const char* read : {"2328\n", "2710\n", "2AF8\n", "2EE0\n"})
        EXPECT_NE(trace.find(std::string("Partitiontable at Sector ") + read), std::string::npos) << read;
    EXPECT_EQ(trace.find("Partitiontable at Sector 32C8"), std::string::npos);
    std::vector<Listed> want;
    // Links alone make no partition, so the drive counts as one unused whole.
    if (!coreModel()) want.push_back({0, 0x31, 0, 20000});
    EXPECT_EQ(got, want);
}

TEST(Discover, LogicalStartPastThirtyTwoBitsIsSkipped) {
    HostedScope notHosted(false);
    // The drive has more sectors than 32 bits can count, so the entries below fail on the width of
    // the sum and not on the size of the drive. The sparse device keeps only the two written
    // sectors.
    Ref<SparseBlockDev> d = SparseBlockDev::create(u64(1) << 33);
    writeTable(d, 0, {entry(0x83, 2048, 4096), entry(0x05, 0xFFFFFF00u, 0x1000)});
    // A data entry that would wrap, one that fits, and a link that overflows.
    writeTable(d, 0xFFFFFF00u, {entry(0x83, 0x10, 0x10), entry(0x83, 0x200, 0x10), entry(0x05, 0x300, 0x10)});
    std::string trace;
    std::vector<Listed> got = discover(d, false, &trace);
    std::vector<Listed> real;
    // Gaps depend on the host, so only the real entries are compared. 0xFFFFFF00 + 0x10 gives
    // 0xFFFFFF10 and fits; adding 0x200 would need a 33rd bit, and cutting it off would place the
    // partition at 0x100.
    for (const Listed& l : got)
        if (l.type != 0x30) real.push_back(l);
    EXPECT_EQ(real, (std::vector<Listed>{{0, 0x83, 2048, 4096}, {4, 0x83, 0xFFFFFF10u, 0x10}}));
    EXPECT_NE(trace.find("DATA PARTITION beyond 32 bits, ignored: 200 + FFFFFF00"), std::string::npos);
}

TEST(Discover, OddDevicesGiveListsNotFaults) {
    HostedScope notHosted(false);
    // Blocks shorter than a table sector: no table is found in them.
    Ref<MemBlockDev> tiny = MemBlockDev::create(64, 256);
    std::vector<u8> junk(256, 0x55);
    tiny->write(0, 1, junk.data());
    EXPECT_TRUE(discover(tiny, true).empty());
    // A geometry of zero heads and sectors.
    Ref<SparseBlockDev> flat = SparseBlockDev::create(5000);
    // The drive below has an IDE name, so its geometry comes from this IDENTIFY block.
    flat->setIdentify(100, 0, 0);
    writeTable(flat, 0, {entry(0x83, 63, 1000)});
    DebugCapture cap;
    Ref<Disk> disk = Disk::create(flat, String::create("IDE000"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->getGeometry().heads, 0u);
    ASSERT_GE(disk->partitionCount(), 1u);
    Ref<Partition> p = disk->getPartition(0);
    PartitionEntry before = p->entry();
    // With no heads or sectors to divide by, the CHS bytes of the entry must stay as they were.
    p->fillChs(0, disk->getGeometry().heads, disk->getGeometry().sectorsPerTrack, 0);
    PartitionEntry after = p->entry();
    EXPECT_EQ(Mem::compare(before.chsStart, after.chsStart, 3), 0);
    EXPECT_EQ(Mem::compare(before.chsEnd, after.chsEnd, 3), 0);
    // The geometry arithmetic answers 0 here where a plain division would be by zero.
    EXPECT_EQ(disk->getGeometry().cylinderOf(1000), 0u);
    EXPECT_EQ(disk->getGeometry().sectorOf(1000), 0u);
}

TEST(Discover, TraceShowsTablesInHexadecimal) {
    HostedScope notHosted(false);
    Ref<MemBlockDev> d = MemBlockDev::create(4000);
    writeTable(d, 0, {entry(0x83, 63, 1000)});
    // The capture sets the printer to decimal, so the hexadecimal numbers below show that the
    // model sets the base itself.
    DebugCapture cap;
    Ref<Disk> disk = Disk::create(d, String::create("IDE000"));
    std::string t = cap.text();
    EXPECT_NE(t.find("DISK Layout: 1, 10, 3F\n"), std::string::npos);
    // The start 63 and the count 1000 appear as stored, low byte first: 3F 00 00 00 and E8 03 00
    // 00.
    EXPECT_NE(t.find("Disk::partitionDiscover full extended\nPartitiontable at Sector 0\n"
                     "00 00 00 00 83 00 00 00 3F 00 00 00 E8 03 00 00 \n"),
              std::string::npos);
    EXPECT_NE(t.find("\n55 AA \n"), std::string::npos);
    // The second number is the first sector after the partition: 63 + 1000 = 1063, or 427 in
    // hexadecimal.
    EXPECT_NE(t.find("Disk Size: FA0, Partition: 3F - 427\n"), std::string::npos);
    EXPECT_EQ(t.find("GAP PARTITION (0x30) INSERTED") != std::string::npos, !coreModel());
}
