/*
 * Checks the ext analyser against the e2fsprogs tools on real volumes. The fixture fills a source
 * directory, mke2fs builds an image from it, and dumpe2fs or resize2fs supplies the expected
 * figures. The text output of dumpe2fs is turned into runs of used blocks, which are compared with
 * what next() returns after scaling back to file-system blocks. Each test needs make() to have
 * written the image before a device is opened on it.
 */
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include "copycore/fs/ext/EXT2FileSystem.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// The newline in front ties the label to the start of a line, so "Free blocks:" finds the volume
// total and not the indented lines of the groups. A missing label gives ALL_ONES64.
u64 field(const std::string& out, const std::string& label) {
    size_t at = out.find("\n" + label);
    if (at == std::string::npos) return ALL_ONES64;
    return std::stoull(out.substr(at + 1 + label.size()));
}

// Used blocks by dumpe2fs: every block of the groups that its "Free blocks:" ranges leave out.
std::vector<BlockArea> dumpe2fsUsed(const std::string& out, u64 firstBlock, u64 blockCount) {
    std::set<u64> freeSet;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string tag = "  Free blocks: ";
        if (line.compare(0, tag.size(), tag) != 0) continue;
        std::istringstream ranges(line.substr(tag.size()));
        std::string r;
        while (std::getline(ranges, r, ',')) {
            // A full group has an empty list after the tag, and std::stoull would throw on it.
            if (r.find_first_of("0123456789") == std::string::npos) continue;
            size_t dash = r.find('-');
            // "100-102" gives a = 100 and b = 102; a lone "100" gives both the same value.
            u64 a = std::stoull(r), b = dash == std::string::npos ? a : std::stoull(r.substr(dash + 1));
            for (u64 x = a; x <= b; ++x) freeSet.insert(x);
        }
    }
    std::vector<BlockArea> used;
    // Starts at the first data block, because with 1K blocks block 0 belongs to no group and has
    // no bitmap bit.
    for (u64 b = firstBlock; b < blockCount; ++b) {
        if (freeSet.count(b)) continue;
        if (!used.empty() && used.back().last + 1 == b) used.back().last = b;
        else used.push_back({b, b});
    }
    return used;
}

// Takes single blocks out of the areas and rebuilds the runs around them: {10,14} without 12 gives
// {10,11} and {13,14}.
std::vector<BlockArea> without(const std::vector<BlockArea>& areas, const std::set<u64>& bad) {
    std::vector<BlockArea> out;
    for (const BlockArea& a : areas)
        for (u64 b = a.first; b <= a.last; ++b) {
            if (bad.count(b)) continue;
            if (!out.empty() && out.back().last + 1 == b) out.back().last = b;
            else out.push_back({b, b});
        }
    return out;
}

// Writes out the first 40 areas at most, so a comparison of two such strings reaches that far.
std::string show(const std::vector<BlockArea>& v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 40; ++i)
        s += "{" + std::to_string(v[i].first) + "," + std::to_string(v[i].last) + "}";
    return s;
}

// dir must stay the first member, since img and src are initialised from it.
struct ExtOracle : ::testing::Test {
    TempDir dir;
    std::string img = dir.file("ext.img");
    std::string src = dir.file("src");
    Ref<MemOutStrm> log = MemOutStrm::create();

    void SetUp() override {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("dumpe2fs");
        setLogOutput(0, log);
        setLogLevel(LOG_TRACE);
        ASSERT_EQ(runTool({"mkdir", "-p", src + "/sub/deeper"}).status, 0);
        // A fixed seed gives the same file contents on each run. Sizes grow from 20000 to 1520000
        // bytes, so files of very different lengths are laid out on the volume.
        std::mt19937 gen(7);
        for (int i = 0; i < 6; ++i) {
            std::string data(size_t(20000 + i * 300000), 0);
            for (char& c : data) c = char(gen());
            ASSERT_TRUE(writeFile(src + (i % 2 ? "/sub/f" : "/sub/deeper/g") + std::to_string(i), data));
        }
        ASSERT_TRUE(writeFile(src + "/small.txt", "hello\n"));
    }

    // mke2fs takes its options first, then the image and the size. -F lets it work on a plain file
    // without asking.
    void make(const std::vector<std::string>& options, const std::string& size) {
        std::vector<std::string> argv{"mke2fs", "-q", "-F"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(img);
        argv.push_back(size);
        ToolResult r = runTool(argv);
        ASSERT_EQ(r.status, 0) << r.output;
    }
};

// Runs each layout through two passes: one with gap 0, which must match dumpe2fs block for block,
// and one with merging, which must cover at least as much.
TEST_F(ExtOracle, UsedAreasTypesAndSizesMatchTheTools) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        s32 type;
    };
    const Case cases[] = {
        {"ext2 1K", {"-t", "ext2", "-b", "1024"}, 4},
        {"ext2 4K", {"-t", "ext2", "-b", "4096"}, 4},
        {"ext3 1K", {"-t", "ext3", "-b", "1024"}, 5},
        {"ext4 4K 64bit", {"-t", "ext4", "-b", "4096", "-O", "64bit"}, 6},
        {"ext4 1K 32bit", {"-t", "ext4", "-b", "1024", "-O", "^64bit"}, 6},
        {"ext4 uninit_bg without flex_bg", {"-t", "ext4", "-b", "1024", "-O", "^metadata_csum,uninit_bg,^flex_bg"}, 6},
        {"ext4 sparse_super2", {"-t", "ext4", "-b", "1024", "-O", "sparse_super2"}, 6},
    };
    // Gathered over all cases: at least one volume must have a BLOCK_UNINIT group, or rebuilding a
    // bitmap would go untested.
    bool sawUninit = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> opts = c.options;
        opts.insert(opts.end(), {"-L", "ORACLE", "-U", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "-d", src});
        make(opts, "48M");
        ToolResult dump = runTool({"dumpe2fs", img});
        ASSERT_EQ(dump.status, 0) << dump.output;
        sawUninit = sawUninit || dump.output.find("BLOCK_UNINIT") != std::string::npos;
        u64 blockCount = field(dump.output, "Block count:");
        u64 blockSize = field(dump.output, "Block size:");
        u64 firstBlock = field(dump.output, "First block:");
        u64 freeBlocks = field(dump.output, "Free blocks:");
        Ref<FileBlockDev> dev = FileBlockDev::create(img, false);
        ASSERT_TRUE(dev);
        Ref<EXT2FileSystem> fs = refCast<EXT2FileSystem>(EXT2FileSystem::create(dev));
        ASSERT_TRUE(fs) << log->text();
        EXPECT_EQ(fs->getType(), c.type);
        // The analyser counts in 512-byte device blocks: 48M in 1K blocks is 49152 blocks, or
        // 98304 sectors.
        EXPECT_EQ(fs->getTotalBlocks(), blockCount * blockSize / 512);
        EXPECT_EQ(fs->getFreeBlocks(), freeBlocks * blockSize / 512);
        EXPECT_STREQ(fs->getLabel()->cstr(), "ORACLE");
        u8 uuid[16];
        ASSERT_TRUE(fs->getSerial(uuid, 16));
        // First and last byte of the UUID passed to mke2fs, which shows that the bytes keep their
        // order.
        EXPECT_EQ(uuid[0], 0x0F);
        EXPECT_EQ(uuid[15], 0xF0);

        fs->setMergeGap(0);
        fs->reset(true);
        std::vector<BlockArea> ours;
        BlockArea a;
        u64 per = blockSize / 512;
        while (fs->next(&a)) {
            // Both ends must fall on file-system block borders, or the division below would hide a
            // wrong sector.
            ASSERT_EQ(a.first % per, 0u);
            ASSERT_EQ((a.last + 1) % per, 0u);
            // With per = 8, sectors 8 to 15 become block 1 alone.
            BlockArea f{a.first / per, (a.last + 1) / per - 1};
            // Areas of neighbouring groups may touch: join them to compare.
            if (!ours.empty() && ours.back().last + 1 == f.first) ours.back().last = f.last;
            else ours.push_back(f);
        }
        std::vector<BlockArea> want = dumpe2fsUsed(dump.output, firstBlock, blockCount);
        EXPECT_EQ(show(ours), show(want));

        // With the default gap the areas still cover every used block.
        fs->setMergeGap(256);
        fs->reset(true);
        u64 covered = 0;
        while (fs->next(&a)) covered += a.last - a.first + 1;
        u64 usedSectors = 0;
        for (const BlockArea& w : want) usedSectors += (w.last - w.first + 1) * per;
        // Merged areas also take in short free gaps, so the total may be larger than the used
        // sectors but not smaller.
        EXPECT_GE(covered, usedSectors);
    }
    EXPECT_TRUE(sawUninit) << "no volume had a group with an unwritten bitmap";
}

// mke2fs marks bad blocks as used in the bitmap, so the expected areas are the used blocks of
// dumpe2fs minus its bad-block list.
TEST_F(ExtOracle, BadBlocksAreLeftOut) {
    std::string list = dir.file("bad.txt");
    ASSERT_TRUE(writeFile(list, "3000\n3001\n3002\n9000\n20000\n"));
    make({"-t", "ext4", "-b", "1024", "-l", list, "-d", src}, "32M");
    ToolResult dump = runTool({"dumpe2fs", img});
    ToolResult bad = runTool({"dumpe2fs", "-b", img});
    ASSERT_EQ(bad.status, 0) << bad.output;
    std::set<u64> badSet;
    std::istringstream in(bad.output);
    std::string line;
    // Keeps lines that start with a digit and so skips any other text the tool prints.
    while (std::getline(in, line))
        if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) badSet.insert(std::stoull(line));
    ASSERT_EQ(badSet.size(), 5u);
    Ref<EXT2FileSystem> fs = refCast<EXT2FileSystem>(EXT2FileSystem::create(FileBlockDev::create(img, false)));
    ASSERT_TRUE(fs);
    fs->setMergeGap(0);
    std::vector<BlockArea> ours;
    BlockArea a;
    while (fs->next(&a)) {
        // 1K blocks are two sectors each.
        BlockArea f{a.first / 2, (a.last + 1) / 2 - 1};
        if (!ours.empty() && ours.back().last + 1 == f.first) ours.back().last = f.last;
        else ours.push_back(f);
    }
    std::vector<BlockArea> want = without(dumpe2fsUsed(dump.output, 1, field(dump.output, "Block count:")), badSet);
    EXPECT_EQ(show(ours), show(want));
}

TEST_F(ExtOracle, DetectionProbeAndResizeLimits) {
    REQUIRE_TOOL("resize2fs");
    make({"-t", "ext4", "-b", "4096", "-d", src}, "64M");
    Ref<FSAnalyzer> fs = FSAnalyzer::detect(FileBlockDev::create(img, false));
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), 6);
    EXPECT_NE(log->text().find("Probig for ext2/ext3..."), std::string::npos);
    EXPECT_NE(log->text().find("Detected ext4"), std::string::npos);
    // The first 2048 bytes hold the 1024 bytes before the superblock and the superblock itself,
    // which is all the probe is given.
    std::string head = readFile(img).substr(0, 2048);
    FSProbeInfo info;
    ASSERT_TRUE(probeFileSystem(reinterpret_cast<const u8*>(head.data()), 2048, &info));
    EXPECT_EQ(info.fsType, 6);
    EXPECT_EQ(info.blockSize, 4096u);
    // 64M divided by 4096.
    EXPECT_EQ(info.totalBlocks, 16384u);

    ToolResult p = runTool({"resize2fs", "-P", img});
    ASSERT_EQ(p.status, 0) << p.output;
    size_t at = p.output.find("Estimated minimum size of the filesystem: ");
    ASSERT_NE(at, std::string::npos) << p.output;
    // 42 is the length of the text searched for above, so parsing starts at the number. The tool
    // counts 4K blocks, which are turned into sectors here.
    u64 toolMinimum = std::stoull(p.output.substr(at + 42)) * 4096 / 512;
    u64 minimum = 0, upper = 0, ceiling = 0;
    EXPECT_TRUE(fs->getResizeLimits(&minimum, &upper, &ceiling));
    // Never below what resize2fs can reach, so a partition made that small holds the file system.
    EXPECT_GE(minimum, toolMinimum);
    // The minimum is the current size: the analyser offers no shrinking, even where resize2fs
    // could do it.
    EXPECT_EQ(minimum, fs->getTotalBlocks());
    EXPECT_GE(ceiling, upper);
    EXPECT_GT(upper, fs->getTotalBlocks());
}

}  // namespace
