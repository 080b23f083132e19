// Partition lists of fixture disks made by sfdisk and mkfs.fat, checked
// against sfdisk's own reading; boot-sector fixes checked by fsck.fat and minfo.
#include <gtest/gtest.h>
#include <cstdlib>
#include "TestDisks.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testdisks;
using namespace testsupport;

namespace {

// Numbers count from 1 as sfdisk gives them, while the model counts from 0; expectMatchesSfdisk
// converts between the two.
struct SfdiskPart {
    u32 node;  // sfdisk's partition number
    u32 start, size;
    u8 type;
};

// The partitions of `sfdisk --json`, read simply: node, start, size and type in order.
std::vector<SfdiskPart> sfdiskParts(const std::string& img) {
    ToolResult r = runTool({"sfdisk", "--json", img});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<SfdiskPart> parts;
    const std::string& j = r.output;
    // Gives the position just after the colon that follows the key, where the value begins.
    auto after = [&](size_t from, const char* key) {
        size_t at = j.find(key, from);
        return at == std::string::npos ? at : j.find(':', at) + 1;
    };
    // Each "node" key opens one partition. The other keys are searched for from there on, so they
    // must come after it within the same partition.
    for (size_t at = j.find("\"node\""); at != std::string::npos; at = j.find("\"node\"", at + 1)) {
        SfdiskPart p;
        // Finds the closing quote of the node's value, then walks back over the digits before it:
        // a node ending in ext.img5 gives 5.
        size_t nodeEnd = j.find('"', j.find('"', j.find(':', at)) + 1);
        size_t digits = nodeEnd;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(j[digits - 1]))) --digits;
        p.node = u32(std::strtoul(j.c_str() + digits, nullptr, 10));
        p.start = u32(std::strtoul(j.c_str() + after(at, "\"start\""), nullptr, 10));
        p.size = u32(std::strtoul(j.c_str() + after(at, "\"size\""), nullptr, 10));
        // The type is a quoted hexadecimal string, so the opening quote is stepped over and the
        // base is 16.
        size_t type = j.find('"', after(at, "\"type\"")) + 1;
        p.type = u8(std::strtoul(j.c_str() + type, nullptr, 16));
        parts.push_back(p);
    }
    return parts;
}

std::string makeDisk(const TempDir& dir, const char* name, u64 mib, const std::string& script) {
    std::string img = dir.file(name);
    // The shift turns MiB into bytes: 8 gives 8388608 bytes, or 16384 sectors of 512 bytes.
    EXPECT_TRUE(makeSparseFile(img, mib << 20));
    // An empty script leaves the image without any table, for the tests that need a blank drive.
    if (!script.empty()) {
        ToolResult r = runTool({"sfdisk", "-q", img}, "label: dos\n" + script);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    return img;
}

Ref<Disk> open(const std::string& img, bool quick, bool writable = false) {
    DebugCapture quiet;
    Ref<Disk> d = Disk::create(FileBlockDev::create(img, writable), String::create(img));
    // Creation has already made the full list; this second run replaces it with the quick one.
    if (d && quick) d->partitionDiscover(true);
    return d;
}

bool isPseudoType(u8 t) { return t == 0x30 || t == 0x31 || t == 0x32; }

// The gaps the full mode shows: from sector 63, more than 128 sectors.
std::vector<Listed> gapsOf(std::vector<SfdiskPart> data, u64 blocks, u32 firstNumber) {
    // Gaps can be found in one pass only if the partitions are in order of their start. The vector
    // is a copy, so the caller keeps its own order.
    std::sort(data.begin(), data.end(), [](const SfdiskPart& a, const SfdiskPart& b) { return a.start < b.start; });
    std::vector<Listed> gaps;
    // The first sector not yet covered by a partition; sectors before 63 are never shown as a gap.
    u64 next = 63;
    auto add = [&](u64 s, u64 e, u8 type) {
        // The length is measured from s even for a whole drive, but the 0x31 entry then reports
        // sector 0 and the full size. For 16384 blocks, 16321 is compared with 128 and the entry
        // reads 0+16384.
        if (e - s > 128)
            gaps.push_back(
                {firstNumber + u32(gaps.size()), type, u32(type == 0x31 ? 0 : s), u32(e - (type == 0x31 ? 0 : s))});
    };
    for (const SfdiskPart& p : data) {
        if (next < p.start) add(next, p.start, 0x30);
        // Taking the larger value keeps the position from moving back when a partition ends inside
        // an earlier one.
        next = std::max<u64>(next, u64(p.start) + p.size);
    }
    // If the position is still 63, no partition covered anything past it, so the rest is the whole
    // drive and not a gap.
    if (next < blocks) add(next, blocks, next == 63 ? 0x31 : 0x30);
    return gaps;
}

// Every real entry against sfdisk; the pseudo ones against the gaps.
void expectMatchesSfdisk(const std::string& img) {
    // sfdisk also lists the extended partition itself, which the model leaves out of its list, so
    // it is dropped before comparing.
    std::vector<SfdiskPart> all = sfdiskParts(img), data;
    for (const SfdiskPart& p : all)
        if (!PartitionEntry::isExtendedType(p.type)) data.push_back(p);
    u64 blocks = FileBlockDev::create(img, false)->blockCount();
    for (bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        Ref<Disk> d = open(img, quick);
        ASSERT_TRUE(d);
        std::vector<Listed> real, pseudo;
        for (const Listed& l : listOf(d)) (isPseudoType(l.type) ? pseudo : real).push_back(l);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // counter.
        ASSERT_EQ(real.size(), data.size());
        // Counts logical partitions for the quick numbering. sfdisk's 5, 6 and 7 become 4, 5 and 6
        // in the full mode, but 4, 6 and 8 in the quick mode.
        u32 logical = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            const SfdiskPart& s = data[i];
            // The quick mode numbers each EBR's link entry too.
            u32 want = s.node <= 4 ? s.node - 1 : (quick ? 4 + 2 * logical++ : s.node - 1);
            EXPECT_EQ(real[i], (Listed{want, s.type, s.start, s.size}));
        }
        std::vector<Listed> gaps;
        // Gap numbers carry on from the count of real entries, not from the highest partition
        // number. Without a host, or in the quick mode, no pseudo entry may appear at all.
        if (!coreModel() && !quick) gaps = gapsOf(data, blocks, u32(real.size()));
        EXPECT_EQ(pseudo, gaps);
    }
}

// The extended partition has no size, so sfdisk gives it the rest of the disk. The three starts
// after it lie inside and become logical partitions.
const char* kExtendedLayout =
    "start=2048, size=20480, type=c\nstart=22528, size=20480, type=83\nstart=43008, type=5\n"
    "start=45056, size=10240, type=83\nstart=57344, size=10240, type=82\nstart=69632, size=10240, type=7\n";
}

TEST(FixtureDisks, FourPrimaries) {
    REQUIRE_TOOL("sfdisk");
    HostedScope notHosted(false);
    TempDir dir;
    // The four lie end to end from 2048 to 34816, so gaps remain only before the first and after
    // the last.
    expectMatchesSfdisk(makeDisk(dir, "four.img", 64,
                                 "start=2048, size=8192, type=6\nstart=10240, size=8192, type=b\n"
                                 "start=18432, size=8192, type=83\nstart=26624, size=8192, type=7\n"));
}

TEST(FixtureDisks, ExtendedWithThreeLogicals) {
    REQUIRE_TOOL("sfdisk");
    HostedScope notHosted(false);
    TempDir dir;
    expectMatchesSfdisk(makeDisk(dir, "ext.img", 64, kExtendedLayout));
}

TEST(FixtureDisks, GapsAroundTheLimit) {
    REQUIRE_TOOL("sfdisk");
    HostedScope notHosted(false);
    TempDir dir;
    // 128 free sectors after the first partition, 129 after the second, then the rest.
    std::string img = makeDisk(dir, "gap.img", 8,
                               "start=2048, size=2048, type=83\nstart=4224, size=2048, type=83\n"
                               "start=6401, size=2048, type=83\n");
    expectMatchesSfdisk(img);
    // The three partitions take the numbers 0 to 2 and the gap from 63 to 2048 takes 3. The 128
    // sectors at 4096 give no entry, so the 129 at 6272 come next as number 4.
    if (!coreModel()) {
        Ref<Disk> d = open(img, false);
        std::vector<Listed> got = listOf(d);
        ASSERT_GE(got.size(), 6u);
        EXPECT_EQ(got[4], (Listed{4, 0x30, 6272, 129}));
    }
}

TEST(FixtureDisks, NoTableAndSuperfloppy) {
    REQUIRE_TOOL("mkfs.fat");
    HostedScope notHosted(false);
    TempDir dir;
    std::string blank = makeDisk(dir, "blank.img", 8, "");
    std::vector<Listed> whole, none;
    if (!coreModel()) whole.push_back({0, 0x31, 0, 16384});
    EXPECT_EQ(listOf(open(blank, false)), whole);
    EXPECT_EQ(listOf(open(blank, true)), none);

    std::string floppy = makeDisk(dir, "floppy.img", 8, "");
    // mkfs.fat writes a boot sector with the 55 AA signature but no partition entries, which is
    // what sets a superfloppy apart from the blank drive above.
    ToolResult r = runTool({"mkfs.fat", "-F", "12", floppy});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<Listed> sf;
    if (!coreModel()) sf.push_back({0, 0x32, 0, 16384});
    EXPECT_EQ(listOf(open(floppy, false)), sf);
    EXPECT_EQ(listOf(open(floppy, true)), none);
}

TEST(FixtureDisks, PatchedChainsThatLoopOrOverlap) {
    REQUIRE_TOOL("sfdisk");
    HostedScope notHosted(false);
    TempDir dir;
    std::string img = makeDisk(dir, "ext.img", 64, kExtendedLayout);
    // Follow the chain to the third EBR.
    const u32 extStart = 43008;
    u8 sec[512];
    u64 ebr = extStart;
    // Slot 1 of each EBR holds the link to the next. It counts from the extended start, not from
    // the EBR it stands in, so two steps lead to the third.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(readAt(img, ebr * 512, sec, 512));
        ebr = extStart + PartitionEntry::read(sec, 1).start;
    }
    ASSERT_TRUE(readAt(img, ebr * 512, sec, 512));
    // Makes sure the chain was followed to the right sector before anything is patched.
    ASSERT_EQ(PartitionEntry::read(sec, 0).type, 0x07);
    // A link from the last EBR back to the first one.
    u8 looped[512];
    Mem::copy(sec, looped, 512);
    // A start of 0 counts from the extended start, so this link leads to the first EBR. The patch
    // goes into a copy, which leaves sec as sfdisk wrote it.
    entry(0x05, 0, 2048).write(looped, 1);
    ASSERT_TRUE(writeAt(img, ebr * 512, looped, 512));
    std::vector<Listed> got = listOf(open(img, true));
    // Two primaries and three logical partitions, each listed once despite the loop.
    EXPECT_EQ(got.size(), 5u);
    // The new link sorts before the data entry, so it takes number 8 in the quick mode.
    EXPECT_EQ(got.back(), (Listed{9, 0x07, 69632, 10240}));

    // The last logical partition moved over the one before it: left out.
    u8 overlapping[512];
    // Begins again from the untouched sector, so the looping link is gone when this one is
    // written.
    Mem::copy(sec, overlapping, 512);
    putLE32(PartitionEntry::slotIn(overlapping, 0) + PartitionEntry::START_OFFSET, u32(57344 + 100 - ebr));
    ASSERT_TRUE(writeAt(img, ebr * 512, overlapping, 512));
    got = listOf(open(img, false));
    std::vector<Listed> real;
    for (const Listed& l : got)
        if (!isPseudoType(l.type)) real.push_back(l);
    // Two primaries and two logical partitions remain, and the one that was there first keeps its
    // place.
    EXPECT_EQ(real.size(), 4u);
    EXPECT_EQ(real.back(), (Listed{5, 0x82, 57344, 10240}));
}

TEST(FixtureDisks, BootSectorFixesPassFsckAndMinfo) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("minfo");
    HostedScope notHosted(false);
    TempDir dir;
    // The two sizes lie on either side of 65536: 20480 fits the 16-bit sector count of a FAT boot
    // sector, while 100000 needs the 32-bit one.
    std::string img =
        makeDisk(dir, "fat.img", 64, "start=2048, size=20480, type=1\nstart=22528, size=100000, type=6\n");
    // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes, so 10240 stands
    // for 20480 sectors.
    ASSERT_EQ(runTool({"mkfs.fat", "-F", "12", "--offset", "2048", "-h", "2048", img, "10240"}).status, 0);
    ASSERT_EQ(runTool({"mkfs.fat", "-F", "16", "--offset", "22528", "-h", "22528", img, "50000"}).status, 0);
    struct Case {
        u32 start, size;
        const char* sizeLine;
    } cases[] = {{2048, 20480, "small size: 20480 sectors"}, {22528, 100000, "big size: 100000 sectors"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Damage the fields the fix writes.
        u8 zero4[4] = {0, 0, 0, 0}, wrong2[2] = {0x34, 0x12};
        // Offset 0x1C holds the hidden sectors, which must equal the partition's start.
        ASSERT_TRUE(writeAt(img, u64(c.start) * 512 + 0x1C, zero4, 4));
        // Offset 0x13 is the 16-bit sector count. For the large partition it gets a wrong nonzero
        // value, because a reader uses the 32-bit count at 0x20 only when this one is zero; the
        // fix has to clear it as well.
        ASSERT_TRUE(writeAt(img, u64(c.start) * 512 + 0x13, c.size < 65536 ? zero4 : wrong2, 2));
        if (c.size >= 65536) { ASSERT_TRUE(writeAt(img, u64(c.start) * 512 + 0x20, zero4, 4)); }
        // The device must be writable here, since the fix changes the image itself.
        Ref<Disk> d = open(img, true, true);
        ASSERT_TRUE(d);
        Ref<Partition> p;
        for (u32 i = 0; i < d->partitionCount(); ++i)
            if (d->getPartition(i)->entry().start == c.start) p = d->getPartition(i);
        ASSERT_TRUE(p);
        DebugCapture quiet;
        ASSERT_TRUE(p->fixBootSectorSize(0, false));
        // Lets go of the drive and its partition before the image is read back.
        d = nullptr;
        p = nullptr;
        std::string part = dir.file("part.img");
        // fsck.fat expects the file system at the start of its file, so the partition is cut out
        // into one of its own. minfo reads it in place through the byte offset after @@.
        ASSERT_TRUE(writeFile(part, readFile(img).substr(size_t(c.start) * 512, size_t(c.size) * 512)));
        ToolResult fsck = runTool({"fsck.fat", "-n", part});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        ToolResult info = runTool({"minfo", "-i", img + "@@" + std::to_string(u64(c.start) * 512), "::"});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_NE(info.output.find(c.sizeLine), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("hidden sectors: " + std::to_string(c.start)), std::string::npos) << info.output;
    }
}
