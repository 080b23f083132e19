/*
 * Tests the ext analyser on tiny in-memory volumes whose expected areas can be worked out by hand.
 * A test sets the fields of SynthExt, calls make() to create the device and write valid
 * structures, marks blocks with use() or patches bytes, and then calls open(). Patches to the
 * superblock, descriptors and bad-block inode must come before open(), which already reads them.
 * The fixture captures the log, so tests can also check why a volume was refused.
 */
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "copycore/fs/ext/EXT2FileSystem.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"

namespace {

// A small ext volume built byte by byte: superblock, one descriptor block,
// per group a block bitmap, an inode bitmap and a one-block inode table.
struct SynthExt {
    u32 bs = 1024;
    u32 bpg = 8192;
    // Block 0 plus one full group of 8192 blocks.
    u64 blocks = 8193;
    u32 ipg = 8;
    u32 incompat = 0x002;
    u32 roCompat = 0;
    u32 descSize = 32;
    u32 deviceBlock = 512;
    Ref<MemBlockDev> dev;

    // The superblock lies at byte 1024: that is block 1 with 1K blocks, but inside block 0 with
    // larger ones.
    u32 fdb() const { return bs == 1024 ? 1 : 0; }
    // Rounds up so that a partial last group counts: 8293 blocks give (8292 + 8191) / 8192 = 2.
    u32 groups() const { return u32((blocks - fdb() + bpg - 1) / bpg); }
    // Valid only after make(), which creates dev; the helpers below build on it.
    u8* block(u64 b) { return dev->data() + b * bs; }
    u8* sb() { return dev->data() + 1024; }
    u8* desc(u32 g) { return block(fdb() + 1) + g * descSize; }
    // The structures of all groups are packed into group 0. With two groups and 1K blocks the
    // block bitmaps are blocks 3 and 4, the inode bitmaps 5 and 6, the inode tables 7 and 8.
    u64 bitmapBlock(u32 g) { return fdb() + 2 + g; }
    u64 inodeTable(u32 g) { return fdb() + 2 + 2 * groups() + g; }

    void make() {
        dev = MemBlockDev::create(blocks * bs / deviceBlock, deviceBlock);
        u8* s = sb();
        // Must equal groups times inodes per group, or the analyser refuses the volume.
        putLE32(s + 0x00, groups() * ipg);
        putLE32(s + 0x04, u32(blocks));
        putLE32(s + 0x0C, 100);
        // The block size is stored as a shift of 1024, so 4096 gives 2.
        u32 log = 0;
        while ((1024u << log) < bs) ++log;
        putLE32(s + 0x18, log);
        putLE32(s + 0x20, bpg);
        putLE32(s + 0x28, ipg);
        putLE16(s + 0x38, 0xEF53);
        // Revision 0 is refused by the probe.
        putLE32(s + 0x4C, 1);
        putLE16(s + 0x58, 128);
        putLE32(s + 0x60, incompat);
        putLE32(s + 0x64, roCompat);
        for (int i = 0; i < 16; ++i) s[0x68 + i] = u8(0xA0 + i);
        Mem::copy("SYNTH", s + 0x78, 5);
        putLE16(s + 0xFE, u16(descSize));
        for (u32 g = 0; g < groups(); ++g) {
            putLE32(desc(g) + 0x00, u32(bitmapBlock(g)));
            putLE32(desc(g) + 0x04, u32(fdb() + 2 + groups() + g));
            putLE32(desc(g) + 0x08, u32(inodeTable(g)));
        }
    }
    // Sets bits first to last, both included, counted from the start of the group: with 1K blocks
    // bit 9 of group 0 is block 10. make() marks nothing, not even its own structures, so in
    // bitmaps read from the device only these bits are used.
    void use(u32 g, u32 first, u32 last) {
        for (u32 i = first; i <= last; ++i) block(bitmapBlock(g))[i / 8] |= u8(1u << (i % 8));
    }
    Ref<EXT2FileSystem> open() { return refCast<EXT2FileSystem>(EXT2FileSystem::create(dev)); }
};

// Runs the iterator to its end and checks that the final call leaves a none area. Another pass
// over the same analyser needs reset() first.
std::vector<BlockArea> areas(const Ref<EXT2FileSystem>& fs) {
    std::vector<BlockArea> out;
    BlockArea a;
    while (fs->next(&a)) out.push_back(a);
    EXPECT_TRUE(a.isNone());
    return out;
}

// Compares without joining, so touching areas from two groups must appear as two entries.
bool same(const std::vector<BlockArea>& got, const std::vector<BlockArea>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].first != want[i].first || got[i].last != want[i].last) return false;
    return true;
}

std::string show(const std::vector<BlockArea>& v) {
    std::string s;
    for (const BlockArea& a : v) s += "{" + std::to_string(a.first) + "," + std::to_string(a.last) + "}";
    return s;
}

struct ExtAnalyzerTest : ::testing::Test {
    Ref<MemOutStrm> log = MemOutStrm::create();
    void SetUp() override {
        setLogOutput(0, log);
        setLogLevel(LOG_TRACE);
    }
    bool logged(const char* text) { return log->text().find(text) != std::string::npos; }
};

TEST_F(ExtAnalyzerTest, OneKiloByteBlocksStartAtBlockOne) {
    SynthExt v;
    v.make();
    v.use(0, 0, 0);
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    fs->setMergeGap(0);
    // Bit 0 of group 0 is block 1: device blocks 2 and 3.
    EXPECT_TRUE(same(areas(fs), {{2, 3}})) << show(areas(fs));
    EXPECT_EQ(fs->getType(), 4);
    EXPECT_EQ(fs->getTotalBlocks(), 8193u * 2);
    // The superblock says 100 free blocks of 1K, which are 200 device blocks.
    EXPECT_EQ(fs->getFreeBlocks(), 200u);
    EXPECT_STREQ(fs->getLabel()->cstr(), "SYNTH");
    u8 uuid[16];
    // The serial takes 16 bytes, so a shorter buffer is refused.
    EXPECT_FALSE(fs->getSerial(uuid, 15));
    ASSERT_TRUE(fs->getSerial(uuid, 16));
    EXPECT_EQ(uuid[0], 0xA0);
    EXPECT_EQ(uuid[15], 0xAF);
    // The calls that would change the volume report failure.
    EXPECT_FALSE(fs->setSerial(uuid, 16));
    EXPECT_FALSE(fs->clearBadClusters());
    EXPECT_FALSE(fs->resize(100, nullptr, nullptr));
    EXPECT_TRUE(logged("EXT2FileSystem::resize unsupported without external executable"));
}

// Each case runs twice, with a reset between, to show that a second pass gives the same areas and
// keeps the gap.
TEST_F(ExtAnalyzerTest, AreasPerGroupFollowTheMergeGap) {
    struct Case {
        const char* name;
        u32 gap;
        std::function<void(SynthExt&)> fill;
        std::vector<BlockArea> want;  // file-system blocks
    };
    const u64 g1 = 1 + 8192;  // first block of group 1
    std::vector<Case> cases = {
        {"merged below the gap",
         256,
         [](SynthExt& v) {
             // Bits 20 to 198 are free. These 179 blocks are fewer than 256, so both runs become
             // one area from block 10 to 210.
             v.use(0, 9, 19);
             v.use(0, 199, 209);
         },
         {{10, 210}}},
        {"split at the gap",
         100,
         [](SynthExt& v) {
             // The same 179 free blocks reach the gap of 100, so the area ends at block 20.
             v.use(0, 9, 19);
             v.use(0, 199, 209);
         },
         {{10, 20}, {200, 210}}},
        {"last block of a group alone",
         256,
         [](SynthExt& v) {
             // The final bit of a full group must still be found after a long free stretch.
             v.use(0, 4, 4);
             v.use(0, 8191, 8191);
         },
         {{5, 5}, {8192, 8192}}},
        {"partial last group scans only its blocks",
         0,
         [](SynthExt& v) {
             // Group 1 has 100 blocks, so bit 99 is the last block of the volume and bits 150 to
             // 160 lie past its end and are ignored.
             v.use(1, 99, 99);
             v.use(1, 150, 160);
         },
         {{g1 + 99, g1 + 99}}},
        {"groups may touch",
         0,
         [](SynthExt& v) {
             // Blocks 8192 and 8193 are neighbours, but a scan stops at the end of its group and
             // so gives two areas.
             v.use(0, 8191, 8191);
             v.use(1, 0, 1);
         },
         {{8192, 8192}, {g1, g1 + 1}}},
        {"empty last group gives nothing", 0, [](SynthExt& v) { v.use(0, 0, 2); }, {{1, 3}}},
    };
    for (const Case& c : cases) {
        SynthExt v;
        // One full group and a last group of 100 blocks.
        v.blocks = 1 + 8192 + 100;
        v.make();
        c.fill(v);
        Ref<EXT2FileSystem> fs = v.open();
        ASSERT_TRUE(fs) << c.name;
        fs->setMergeGap(c.gap);
        EXPECT_EQ(fs->getMergeGap(), c.gap);
        std::vector<BlockArea> want;
        // File-system block b covers device blocks 2b and 2b + 1.
        for (const BlockArea& a : c.want) want.push_back({a.first * 2, a.last * 2 + 1});
        std::vector<BlockArea> got = areas(fs);
        EXPECT_TRUE(same(got, want)) << c.name << ": " << show(got);
        fs->reset(true);
        EXPECT_TRUE(same(areas(fs), want)) << c.name << " after reset";
    }
}

TEST_F(ExtAnalyzerTest, WholeVolumeWhenNotUsedOnly) {
    SynthExt v;
    v.make();
    v.use(0, 0, 5);
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    fs->reset(false);
    // The whole device in one area, whatever the bitmap says.
    EXPECT_TRUE(same(areas(fs), {{0, 8193 * 2 - 1}}));
    BlockArea a;
    // Once finished, next() keeps returning false until a reset.
    EXPECT_FALSE(fs->next(&a));
    fs->reset(true);
    EXPECT_EQ(areas(fs).size(), 1u);
}

TEST_F(ExtAnalyzerTest, FourKiloByteBlocksOnSectors) {
    SynthExt v;
    v.bs = 4096;
    v.bpg = 32768;
    v.blocks = 1000;
    v.make();
    // With 4K blocks numbering starts at 0, so bit 1 is block 1, which is sectors 8 to 15.
    v.use(0, 1, 1);
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    fs->setMergeGap(0);
    EXPECT_TRUE(same(areas(fs), {{8, 15}}));
    u64 mn = 0, up = 0, ceil = 0;
    EXPECT_TRUE(fs->getResizeLimits(&mn, &up, &ceil));
    // 1000 blocks of eight sectors.
    EXPECT_EQ(mn, 8000u);  // device blocks, as every analyser gives them
    EXPECT_EQ(up, 0xFFFFFFFFF000u);
    EXPECT_EQ(ceil, 0xFFFFFFFFF000u);
    EXPECT_TRUE(fs->getResizeLimits(nullptr, nullptr, nullptr));
}

TEST_F(ExtAnalyzerTest, BadBlocksEndAreasAndAreNotReported) {
    // Inode 1 names block 15 directly and blocks 205-206 through a single indirect block.
    SynthExt v;
    v.make();
    v.use(0, 9, 19);
    v.use(0, 199, 209);
    // Inode 1, which ext keeps for bad blocks, is the first entry of group 0's inode table.
    u8* inode = v.block(v.inodeTable(0));
    putLE32(inode + 0x28, 15);
    u32 list = 900;
    // Twelve direct pointers of four bytes come first, so the single indirect pointer is at 48,
    // the double one at 52 and the triple one at 56.
    putLE32(inode + 0x28 + 48, list);
    putLE32(v.block(list), 205);
    putLE32(v.block(list) + 4, 206);
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    fs->setMergeGap(256);
    std::vector<BlockArea> got = areas(fs);
    // Blocks 10-14, 16-204 and 207-210, doubled. The gap of 256 bridges the free blocks 21 to 199,
    // but a bad block ends an area however large the gap is.
    EXPECT_TRUE(same(got, {{20, 29}, {32, 409}, {414, 421}})) << show(got);
}

TEST_F(ExtAnalyzerTest, BadBlockListsThatLoopOrPointOutsideEnd) {
    SynthExt v;
    v.make();
    v.use(0, 0, 3);
    u8* inode = v.block(v.inodeTable(0));
    u32 loop = 900;
    putLE32(inode + 0x28 + 56, loop);  // triple indirect block that names itself
    // Fills all 256 pointers of the 1K block with its own number, so following them has to stop by
    // depth or by noticing the repeat.
    for (u32 i = 0; i < 256; ++i) putLE32(v.block(loop) + 4 * i, loop);
    putLE32(inode + 0x28 + 52, 0x7FFFFFFF);  // double indirect outside the volume
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    // The message gives the device block in hex: 0x7FFFFFFF times two.
    EXPECT_TRUE(logged("Couldn't read indirect block list block #FFFFFFFE"));
    fs->setMergeGap(0);
    // Block 900 counts as bad (a list names it), the used blocks stay.
    EXPECT_TRUE(same(areas(fs), {{2, 9}}));
}

TEST_F(ExtAnalyzerTest, ExtentBadBlockList) {
    SynthExt v;
    // File type (0x002) and extents (0x040).
    v.incompat = 0x042;
    v.make();
    v.use(0, 0, 9);
    u8* inode = v.block(v.inodeTable(0));
    // The inode flag that says the block area holds an extent tree instead of block pointers.
    putLE32(inode + 0x20, 0x80000);
    u8* root = inode + 0x28;
    // Extent header: magic, one entry in use, room for four, depth 0, so the entry after these 12
    // bytes is a leaf.
    putLE16(root, 0xF30A);
    putLE16(root + 2, 1);
    putLE16(root + 4, 4);
    putLE16(root + 6, 0);
    putLE16(root + 12 + 4, 2);  // two blocks
    putLE32(root + 12 + 8, 4);  // from block 4
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    fs->setMergeGap(0);
    // Used blocks 1 to 10 without 4 and 5 leave 1-3 and 6-10.
    EXPECT_TRUE(same(areas(fs), {{2, 7}, {12, 21}})) << show(areas(fs));
    EXPECT_EQ(fs->getType(), 6);
}

TEST_F(ExtAnalyzerTest, UninitialisedBitmapHoldsGroupCopies) {
    // With descriptor checksums a group flagged BLOCK_UNINIT was never written:
    // its superblock and descriptor copies are still in use, its bitmap block is not read.
    SynthExt v;
    v.blocks = 1 + 3 * 8192;
    v.roCompat = 0x011;  // sparse_super, gdt_csum
    v.make();
    v.use(0, 0, 3);
    // Sets BLOCK_UNINIT in the descriptor flags of groups 1 and 2.
    for (u32 g : {1u, 2u}) putLE16(v.desc(g) + 0x12, 2);
    // If this bitmap were read, all of group 1 would come out as used.
    Mem::fill(v.block(v.bitmapBlock(1)), 1024, 0xFF);
    putLE16(v.sb() + 0xCE, 2);                      // two reserved descriptor blocks
    putLE32(v.desc(2) + 0x08, 1 + 2 * 8192 + 100);  // group 2's inode table lies in group 2
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    fs->setMergeGap(0);
    u64 g1 = 8193, g2 = 1 + 2 * 8192;
    // The bitmaps and inode table of group 1 lie in group 0, so only its copies appear. Under
    // sparse_super group 2 has no copies, since 2 is not a power of 3, 5 or 7.
    std::vector<BlockArea> got = areas(fs);
    // Group 1: superblock, one descriptor block, two reserved ones. Group 2 (no copy): its inode table.
    std::vector<BlockArea> want = {{1, 4}, {g1, g1 + 3}, {g2 + 100, g2 + 100}};
    for (BlockArea& a : want) a = {a.first * 2, a.last * 2 + 1};
    EXPECT_TRUE(same(got, want)) << show(got);
}

// The type follows the feature flags: extents make it 6, a journal alone 5, neither 4. A flag
// outside INCOMPAT_KNOWN, such as 0x1000, refuses the volume.
TEST_F(ExtAnalyzerTest, ProbeFeaturesAndFields) {
    struct Case {
        u32 incompat;
        u32 compat;
        u32 descSize;
        bool accepted;
        s32 type;
    };
    const Case cases[] = {
        {0x010, 0, 32, false, -1},    // meta_bg moves the descriptors
        {0x246, 0, 32, true, 6},      // file type, recovery, extents, flexible groups
        {0x2C2, 0x004, 64, true, 6},  // 64-bit descriptors
        {0x002, 0x004, 32, true, 5}, {0x002, 0, 32, true, 4}, {0x1002, 0, 32, false, -1},
    };
    for (const Case& c : cases) {
        SynthExt v;
        v.incompat = c.incompat;
        v.descSize = c.descSize;
        v.make();
        putLE32(v.sb() + 0x5C, c.compat);
        // Drops the lines of the case before, so that they can't satisfy this one.
        log->clear();
        FSProbeInfo info;
        EXPECT_EQ(EXT2FileSystem::probe(v.dev->data(), 2048, &info), c.accepted) << std::hex << c.incompat;
        // The superblock ends at byte 2048, so one byte less is too short.
        EXPECT_FALSE(EXT2FileSystem::probe(v.dev->data(), 2047, &info));
        if (!c.accepted) {
            EXPECT_TRUE(logged("Refusing to mount ext2/3/4 due to incompatibility flags ")) << log->text();
            EXPECT_FALSE(v.open());
            continue;
        }
        EXPECT_EQ(info.fsType, c.type);
        EXPECT_EQ(info.totalBlocks, 8193u);
        EXPECT_EQ(info.freeBlocks, 100u);
        EXPECT_EQ(info.blockSize, 1024u);
        EXPECT_STREQ(info.label->cstr(), "SYNTH");
        ASSERT_EQ(info.serial.size(), 16u);
        EXPECT_EQ(info.serial[1], 0xA1);
        if (c.incompat & 0x004) { EXPECT_TRUE(logged("ext3/4 journal non-empty")); }
        Ref<EXT2FileSystem> fs = v.open();
        ASSERT_TRUE(fs);
        EXPECT_EQ(fs->getType(), c.type);
    }
    SynthExt v;
    v.make();
    // The error state only brings a warning; the volume is still accepted.
    putLE16(v.sb() + 0x3A, 2);
    EXPECT_TRUE(EXT2FileSystem::probe(v.dev->data(), 2048, nullptr));
    EXPECT_TRUE(logged("Ext2/3/4 unclean"));
    putLE32(v.sb() + 0x4C, 0);
    EXPECT_FALSE(EXT2FileSystem::probe(v.dev->data(), 2048, nullptr));
}

// Each case breaks one rule on an otherwise valid volume and expects the log line of that very
// check, so a refusal for another reason fails the test.
TEST_F(ExtAnalyzerTest, DamagedSuperblocksAndDescriptorsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(SynthExt&)> damage;
        const char* line;
    };
    const Case cases[] = {
        {"block size shift", [](SynthExt& v) { putLE32(v.sb() + 0x18, 7); }, "damaged: block size"},
        {"no blocks per group", [](SynthExt& v) { putLE32(v.sb() + 0x20, 0); }, "damaged: blocks per group"},
        {"group beyond its bitmap", [](SynthExt& v) { putLE32(v.sb() + 0x20, 8200); }, "damaged: blocks per group"},
        {"no inodes per group", [](SynthExt& v) { putLE32(v.sb() + 0x28, 0); }, "damaged: inodes per group"},
        {"odd inode size", [](SynthExt& v) { putLE16(v.sb() + 0x58, 200); }, "damaged: inode size"},
        {"inode count disagrees", [](SynthExt& v) { putLE32(v.sb() + 0x00, 9); }, "damaged: group count"},
        {"no blocks", [](SynthExt& v) { putLE32(v.sb() + 0x04, 1); }, "damaged: blocks count"},
        {"descriptor size",
         [](SynthExt& v) {
             // The 64-bit flag makes the descriptor size field count; 48 is then refused.
             putLE32(v.sb() + 0x60, 0x082);
             putLE16(v.sb() + 0xFE, 48);
         },
         "damaged: descriptor size"},
        {"descriptor table past the end",
         [](SynthExt& v) {
             // One block per group and 1024-byte descriptors: the table outgrows the volume.
             putLE32(v.sb() + 0x60, 0x082);
             // One descriptor fills a 1K block, so 8192 groups need 8192 blocks from block 2 on,
             // one more than the volume has left.
             putLE16(v.sb() + 0xFE, 1024);
             putLE32(v.sb() + 0x20, 1);
             // Keeps the inode count in step with 8192 groups, so that the group count check
             // passes and the table check is reached.
             putLE32(v.sb() + 0x00, 8192 * 8);
         },
         "damaged: descriptor table"},
        {"descriptors outside the device",
         [](SynthExt& v) {
             // The superblock claims far more blocks than the device has. Its 524288 groups need a
             // 16 MiB descriptor table, while the device is about 8 MiB, so reading fails. The
             // inode count is matched to get past the earlier check.
             putLE32(v.sb() + 0x04, 0xFFFFFFFF);
             putLE32(v.sb() + 0x00, u32((0xFFFFFFFEull + 8191) / 8192) * 8);
         },
         "Failed to read group descriptor #"},
    };
    for (const Case& c : cases) {
        SynthExt v;
        v.make();
        c.damage(v);
        log->clear();
        EXPECT_FALSE(v.open()) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name << ": " << log->text();
    }
}

TEST_F(ExtAnalyzerTest, BitmapOutsideTheVolumeEndsTheAreas) {
    SynthExt v;
    v.blocks = 1 + 8192 + 100;
    v.make();
    v.use(0, 0, 0);
    // Points group 1's block bitmap far outside the volume. Opening still works, because bitmaps
    // are read only when their group is reached.
    putLE32(v.desc(1), 0x12345678);
    Ref<EXT2FileSystem> fs = v.open();
    ASSERT_TRUE(fs);
    BlockArea a;
    EXPECT_TRUE(fs->next(&a));
    EXPECT_FALSE(fs->next(&a));
    EXPECT_TRUE(a.isNone());
    // Group 1 is logged as #2, since the message counts from one.
    EXPECT_TRUE(logged("Couldn't analyze block group #2"));
}

TEST_F(ExtAnalyzerTest, DeviceBlocksLargerThanFileSystemBlocksAreRefused) {
    SynthExt v;
    v.deviceBlock = 4096;
    // 8196 blocks of 1K fill exactly 2049 device blocks of 4K. One file-system block would be a
    // quarter of a device block, and areas can't be given in such fractions.
    v.blocks = 8196;
    v.make();
    EXPECT_FALSE(v.open());
}

}  // namespace
