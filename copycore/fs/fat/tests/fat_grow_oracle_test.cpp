// FAT32 formatting and FAT growth, checked with fsck.fat, minfo, blkid and mtools.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include "copycore/fs/fat/FATDefragScheme.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/fs/fat/FATFormat.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/randomgen/Random.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"
#include "platform/ondisk/FATBootSector.h"

using namespace testsupport;

namespace {

// A failing tool is recorded with EXPECT, so the test goes on and the caller still gets the output
// to search.
ToolResult run(const std::vector<std::string>& argv) {
    ToolResult r = runTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    return r;
}

// used/total clusters as fsck.fat -v counts them; fails the test unless clean.
std::pair<u64, u64> fsckClusters(const std::string& img) {
    ToolResult r = runTool({"fsck.fat", "-n", "-v", img});
    EXPECT_EQ(r.status, 0) << r.output;
    // The count is read backwards from the end of the report, so slashes in the image's path,
    // printed earlier, don't matter. In "f.img: 3 files, 5/68882 clusters", slash is the one after
    // 5 and start is the space before it. Searching back from npos begins at the end of the
    // string, so the three searches may run before the check below.
    size_t at = r.output.rfind(" clusters");
    size_t slash = r.output.rfind('/', at);
    size_t start = r.output.rfind(' ', slash);
    if (at == std::string::npos || slash == std::string::npos || start == std::string::npos) {
        ADD_FAILURE() << r.output;
        return {0, 0};
    }
    return {std::stoull(r.output.substr(start + 1, slash - start - 1)),
            std::stoull(r.output.substr(slash + 1, at - slash - 1))};
}

std::string blkidVersion(const std::string& img) {
    ToolResult r = run({"blkid", "-p", "-o", "export", img});
    size_t p = r.output.find("VERSION=");
    if (p == std::string::npos) return "";
    // Skips the 8 characters of "VERSION=" and stops before the line's end. When no newline
    // follows, the length becomes huge and substr cuts it to what is left.
    return r.output.substr(p + 8, r.output.find('\n', p) - p - 8);
}

// One value of minfo's boot-sector listing, such as "cluster size".
u64 minfoValue(const std::string& img, const std::string& key) {
    ToolResult r = run({"minfo", "-i", img, "::"});
    // The newline in front ties the key to the start of a line, so it can't match in the middle of
    // another one. A key on the very first line of output would not be found.
    size_t p = r.output.find("\n" + key + ": ");
    if (p == std::string::npos) {
        ADD_FAILURE() << key << " missing in " << r.output;
        return 0;
    }
    // The 3 covers the newline, the colon and the space around the key. stoull then stops at the
    // first character that is no digit, so text after the number does no harm.
    return std::stoull(r.output.substr(p + key.size() + 3));
}

// A volume size in 512-byte sectors and the cluster size the formatter must choose for it.
struct FormatCase {
    u64 sectors;
    u32 sectorsPerCluster;
};

class FatFormatOracle : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FatFormatOracle, FreshVolumeIsCleanFat32WithTheTableClusterSize) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("minfo");
    REQUIRE_TOOL("blkid");
    FormatCase c = GetParam();
    TempDir dir;
    std::string img = dir.file("f.img");
    ASSERT_TRUE(makeSparseFile(img, c.sectors * 512));
    // A fixed seed makes whatever the format draws at random the same from run to run.
    Random::setTestSeed(7);
    ASSERT_TRUE(formatFat32(FileBlockDev::create(img, true), String::create("IMAGES"), true, 0xFFFFFFFF));
    Random::setTestSeed(0);

    auto [used, total] = fsckClusters(img);
    EXPECT_EQ(used, 1u);  // the root directory
    // One FAT sector holds 128 four-byte entries and so describes 128 * sectorsPerCluster sectors.
    // The division rounds up: for 66600 sectors and 1 per cluster, (66568 + 128) / 129 gives 517.
    // The next line then expects 66600 - 2 * 517 - 32 = 65534 clusters.
    u64 fatSize = (c.sectors - 32 + 128 * c.sectorsPerCluster) / (128 * c.sectorsPerCluster + 1);
    EXPECT_EQ(total, (c.sectors - 2 * fatSize - 32) / c.sectorsPerCluster);
    EXPECT_EQ(minfoValue(img, "cluster size"), c.sectorsPerCluster);
    EXPECT_EQ(minfoValue(img, "reserved (boot) sectors"), 32u);
    EXPECT_EQ(minfoValue(img, "big size"), c.sectors);
    EXPECT_EQ(blkidVersion(img), "FAT32");
    EXPECT_NE(run({"blkid", "-p", "-o", "export", img}).output.find("LABEL=IMAGES"), std::string::npos);

    std::string data = randomBytes(100000, 5);
    writeFile(dir.file("in.bin"), data);
    run({"mcopy", "-i", img, dir.file("in.bin"), "::/IN.BIN"});
    // mcopy's -n overwrites the host file without asking, as a prompt would stall the test.
    run({"mcopy", "-n", "-i", img, "::/IN.BIN", dir.file("out.bin")});
    EXPECT_EQ(readFile(dir.file("out.bin")), data);
    // Called for its built-in check: the volume must still be clean after mtools has written to
    // it. The counts are dropped.
    fsckClusters(img);
}

// The sizes sit on both sides of a change in cluster size: 532479 sectors still take 1 sector per
// cluster and 532480 take 8; 16777215 take 8 and 16777216 take 16.
INSTANTIATE_TEST_SUITE_P(Sizes, FatFormatOracle,
                         ::testing::Values(FormatCase{66600, 1}, FormatCase{532479, 1}, FormatCase{532480, 8},
                                           FormatCase{16777215, 8}, FormatCase{16777216, 16},
                                           FormatCase{20000000, 16}));

// Registered as the plain suite FatFormatOracle. The parameterised tests above run under
// Sizes/FatFormatOracle, so the shared name doesn't clash.
TEST(FatFormatOracle, EmptyLabelIsNoName) {
    REQUIRE_TOOL("fsck.fat");
    TempDir dir;
    std::string img = dir.file("f.img");
    ASSERT_TRUE(makeSparseFile(img, 70000ull * 512));
    ASSERT_TRUE(formatFat32(FileBlockDev::create(img, true), String::create(""), true, 0xFFFFFFFF));
    fsckClusters(img);
    char label[11];
    // A FAT32 boot sector keeps its label at byte 71, as 11 characters filled up with spaces: "NO
    // NAME" and four more.
    ASSERT_TRUE(readAt(img, 71, label, 11));
    EXPECT_EQ(std::string(label, 11), "NO NAME    ");
}

TEST(FatFormatOracle, LargeSectorsKeepTheWholeReservedArea) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    TempDir dir;
    Ref<MemBlockDev> dev = MemBlockDev::create(70000, 4096);
    ASSERT_TRUE(formatFat32(dev, String::create("BIG"), true, 0xFFFFFFFF));
    std::string img = dir.file("f.img");
    ASSERT_TRUE(makeSparseFile(img, 70000ull * 4096));
    static const u8 zeros[4096] = {};
    // Blocks of zeros are skipped because the sparse image already reads as zeros there. The image
    // ends up equal to the device without taking up its 280 MB on disk.
    for (u64 b = 0; b < 70000; b++) {
        const u8* block = dev->data() + b * 4096;
        if (Mem::compare(block, zeros, 4096) == 0) continue;
        ASSERT_TRUE(writeAt(img, b * 4096, block, 4096));
    }
    fsckClusters(img);
    std::string data = randomBytes(50000, 9);
    writeFile(dir.file("in.bin"), data);
    run({"mcopy", "-i", img, dir.file("in.bin"), "::/IN.BIN"});
    run({"mcopy", "-n", "-i", img, "::/IN.BIN", dir.file("out.bin")});
    EXPECT_EQ(readFile(dir.file("out.bin")), data);
}

// A volume made by mkfs.fat and filled by mtools, grown through the relocation plan.
struct GrowCase {
    const char* name;
    const char* fatBits;
    u32 sectorsPerCluster;
    // Both sizes count 512-byte sectors. The target size is a limit: a grown volume may end before
    // it, as in the capped case below.
    u64 sourceSectors;
    u64 targetSectors;
    const char* extra;  // one more mkfs.fat option pair, or ""
    const char* extraValue;
    const char* versionAfter;
};

class FatGrowOracle : public ::testing::TestWithParam<GrowCase> {};

// Copies the source's used areas to the target as the plan maps them.
void copyThroughPlan(const std::string& src, const std::string& dst, const Ref<FATDefragScheme>& plan) {
    // Mounted just to walk the used areas; the sectors themselves are read through a second, plain
    // device on the same image. The function returns void because gtest's ASSERT macros leave with
    // a bare return.
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(FileBlockDev::create(src, false));
    ASSERT_TRUE(fs);
    Ref<BlockDev> in = FileBlockDev::create(src, false);
    Ref<BlockDev> out = FileBlockDev::create(dst, true);
    fs->reset(true);
    std::vector<u8> buf(512 * 256);
    BlockArea a;
    while (fs->next(&a)) {
        // An area can span regions that move by different distances, so it is copied in pieces.
        // Each piece is the smallest of what is left of the area, what shares one shift and what
        // fits the buffer of 256 sectors. With 32 reserved sectors, a piece starting at sector 10
        // ends after 22.
        for (u64 s = a.first; s <= a.last;) {
            SectorShift shift = plan->mapSector(s);
            u64 n = a.last - s + 1;
            if (shift.count < n) n = shift.count;
            if (n > 256) n = 256;
            // A shift with a count of 0 would keep s where it is and loop for ever.
            ASSERT_GT(n, 0u);
            ASSERT_EQ(in->read(s, u32(n), buf.data()), n);
            ASSERT_EQ(out->write(s + shift.delta, u32(n), buf.data()), n);
            s += n;
        }
    }
}

// Runs the whole growth: plan on the source, copy through the plan, resize on the target. The
// external tools then judge the result and read the files back.
TEST_P(FatGrowOracle, GrownVolumeIsCleanWithMoreFreeSpaceAndTheSameFiles) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("blkid");
    const GrowCase& c = GetParam();
    TempDir dir;
    std::string src = dir.file("src.img");
    std::string dst = dir.file("dst.img");
    ASSERT_TRUE(makeSparseFile(src, c.sourceSectors * 512));
    std::vector<std::string> mkfs = {"mkfs.fat", "-F",    c.fatBits, "-s", std::to_string(c.sectorsPerCluster),
                                     "-n",       "GROWME"};
    if (*c.extra) {
        mkfs.push_back(c.extra);
        mkfs.push_back(c.extraValue);
    }
    mkfs.push_back(src);
    run(mkfs);
    std::map<std::string, std::string> files = {
        {"hello.txt", "Hello, grown FAT!\n"},
        {"big.bin", randomBytes(300000, 1)},
        {"DIR1/Nested long name.txt", randomBytes(70000, 2)},
        {"DIR1/SUB/deep.bin", randomBytes(1500, 3)},
    };
    // The parent directory has to exist before SUB, and both before mcopy puts files into them.
    run({"mmd", "-i", src, "::/DIR1"});
    run({"mmd", "-i", src, "::/DIR1/SUB"});
    int k = 0;
    for (auto& f : files) {
        std::string tmp = dir.file("f" + std::to_string(k++));
        writeFile(tmp, f.second);
        run({"mcopy", "-m", "-i", src, tmp, "::/" + f.first});
    }
    auto [usedBefore, totalBefore] = fsckClusters(src);

    Ref<FATFileSystem> source = FATFileSystem::checkMount(FileBlockDev::create(src, false));
    ASSERT_TRUE(source);
    Ref<FATDefragScheme> plan = source->createDefragScheme(0, 0, c.targetSectors);
    FATGrowth grown = plan->growth();
    // A plan without growth would turn the rest into a plain copy and prove nothing about growing.
    ASSERT_NE(grown.kind, FAT_GROW_NONE);
    source = nullptr;

    // The target's unwritten sectors hold leftovers, as a used disk does.
    ASSERT_TRUE(makeSparseFile(dst, c.targetSectors * 512));
    // The filler reaches 64 sectors past the new start of the data, so it lies under the whole
    // enlarged FAT area. Entries the resize failed to clear would show up in fsck.fat's result or
    // its used count. It must be written before the copy, or it would destroy the copied sectors.
    std::string junk(size_t(grown.newFirstDataSector + 64) * 512, '\xA5');
    ASSERT_TRUE(writeAt(dst, 0, junk.data(), junk.size()));
    copyThroughPlan(src, dst, plan);

    {
        // The copied boot sector still describes the source's layout; the resize is what turns it
        // into the grown one. The enclosing block drops the mount before fsck.fat opens the image.
        Ref<FATFileSystem> target = FATFileSystem::checkMount(FileBlockDev::create(dst, true));
        ASSERT_TRUE(target);
        u32 done = 0, total = 0;
        ASSERT_TRUE(target->resize(c.targetSectors, &done, &total));
        EXPECT_EQ(done, total);
    }
    auto [usedAfter, totalAfter] = fsckClusters(dst);
    EXPECT_EQ(totalAfter, grown.newClusterCount);
    EXPECT_EQ(totalAfter - totalBefore, u64(grown.newClusterCount) - totalBefore);
    // A converted volume's root directory takes clusters of its own.
    u8 boot[512];
    ASSERT_TRUE(readAt(src, 0, boot, sizeof boot));
    u64 rootBytes = u64(getLE16(boot + FATBootSector::ROOT_ENTRIES)) * 32;
    u64 clusterBytes = c.sectorsPerCluster * 512ull;
    // Rounds up to whole clusters. With 4096 root entries and 2048-byte clusters, 131072 bytes
    // take 64 clusters; 512 entries in 32 KiB clusters still take 1. Growth that keeps the FAT
    // type adds no used cluster.
    u64 rootClusters = grown.kind == FAT_GROW_TO_FAT32 ? (rootBytes + clusterBytes - 1) / clusterBytes : 0;
    EXPECT_EQ(usedAfter, usedBefore + rootClusters);
    EXPECT_EQ(blkidVersion(dst), c.versionAfter);
    for (auto& f : files) {
        std::string out = dir.file("out");
        run({"mcopy", "-n", "-i", dst, "::/" + f.first, out});
        EXPECT_EQ(readFile(out), f.second) << f.first;
    }
    EXPECT_NE(run({"mdir", "-i", dst, "::/"}).output.find("GROWME"), std::string::npos);
}

// The name field becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FatGrowOracle,
    ::testing::Values(GrowCase{"Fat16Spc2", "16", 2, 24576, 32000, "", "", "FAT16"},
                      // Past its table row, but a FAT32 of that size would have too few clusters.
                      GrowCase{"Fat16Spc2PastRow", "16", 2, 24576, 60000, "", "", "FAT16"},
                      GrowCase{"Fat16Spc4BelowBound", "16", 4, 131072, 262143, "", "", "FAT16"},
                      // At the row's bound a FAT32 would still count fewer than 65525 clusters.
                      GrowCase{"Fat16Spc4AtBound", "16", 4, 131072, 262144, "", "", "FAT16"},
                      GrowCase{"Fat16Spc4PastBound", "16", 4, 131072, 300000, "", "", "FAT32"},
                      GrowCase{"Fat16Spc16", "16", 16, 204800, 1000000, "", "", "FAT16"},
                      // Just below the row's bound the FAT16 would pass 65524 clusters: it stops short.
                      GrowCase{"Fat16Spc64Capped", "16", 64, 409600, 4194303, "", "", "FAT16"},
                      GrowCase{"Fat16Spc64ToFat32", "16", 64, 409600, 5000000, "", "", "FAT32"},
                      GrowCase{"Fat16Spc2OneFatToFat32", "16", 2, 24576, 200000, "-f", "1", "FAT32"},
                      GrowCase{"Fat16Spc4BigRootToFat32", "16", 4, 131072, 300000, "-r", "4096", "FAT32"},
                      GrowCase{"Fat32Spc1", "32", 1, 81920, 163840, "", "", "FAT32"},
                      GrowCase{"Fat32Spc32OneFat", "32", 32, 2200000, 3000000, "-f", "1", "FAT32"},
                      GrowCase{"Fat32Spc8", "32", 8, 614400, 1228800, "", "", "FAT32"},
                      GrowCase{"Fat32Spc8FewReserved", "32", 8, 614400, 1228800, "-R", "8", "FAT32"},
                      GrowCase{"Fat32Spc64", "32", 64, 4300000, 6000000, "", "", "FAT32"}),
    [](const ::testing::TestParamInfo<GrowCase>& i) { return std::string(i.param.name); });

}  // namespace
