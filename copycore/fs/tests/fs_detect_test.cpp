// Detection, the fallback analyser and the type tables.
#include <gtest/gtest.h>
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"

namespace {

TEST(FsDetect, ZeroVolumeFallsBackToOneArea) {
    Ref<MemOutStrm> log = MemOutStrm::create();
    setLogOutput(0, log);
    setLogLevel(LOG_INFO);
    Ref<MemBlockDev> dev = MemBlockDev::create(2048);
    Ref<FSAnalyzer> fs = FSAnalyzer::detect(dev);
    // The logger is put back before the first assertion, because a failing ASSERT leaves the test
    // at once and would skip it.
    setLogLevel(LOG_ERROR);
    setLogOutput(0, Debug::out());
    ASSERT_TRUE(fs);
    std::string text = log->text();
    size_t a = text.find("INFO] Probing for FAT...");
    size_t b = text.find("INFO] Probing for NTFS...");
    size_t c = text.find("INFO] Probig for ext2/ext3...");
    size_t d = text.find("INFO] Filesystem not recognized");
    ASSERT_NE(d, std::string::npos) << text;
    // A message that is missing gives npos, the largest value. As d is known to be found, the
    // chain fails for a missing message as well as for a wrong order.
    EXPECT_TRUE(a < b && b < c && c < d) << text;
    EXPECT_EQ(fs->getType(), FS_UNKNOWN);
    EXPECT_EQ(fs->getTotalBlocks(), 2048u);
    // The second round shows that reset starts the walk again after next has run out and cleared
    // the area.
    for (int round = 0; round < 2; round++) {
        BlockArea area;
        ASSERT_TRUE(fs->next(&area));
        EXPECT_EQ(area.first, 0u);
        EXPECT_EQ(area.last, 2047u);
        EXPECT_FALSE(fs->next(&area));
        EXPECT_TRUE(area.isNone());
        fs->reset(true);
    }
    u64 mn = 0, up = 0, ce = 0;
    // The call reports failure yet still fills in all three limits with the volume's size; null
    // pointers are accepted too, as the later call shows.
    EXPECT_FALSE(fs->getResizeLimits(&mn, &up, &ce));
    EXPECT_EQ(mn, 2048u);
    EXPECT_EQ(up, 2048u);
    EXPECT_EQ(ce, 2048u);
    EXPECT_FALSE(fs->getResizeLimits(nullptr, nullptr, nullptr));
    EXPECT_TRUE(fs->getLabel()->isEmpty());
    EXPECT_FALSE(fs->clearBadClusters());
}

TEST(FsDetect, PartitionTypesAndNames) {
    struct Case {
        s32 type;
        u64 start;
        u32 expected;
    };
    // FAT types change to their LBA forms from sector 0x1000000 on: FAT32 goes from 0x0B to 0x0C
    // and FAT16 from 0x06 to 0x0E. The start 0x100000000 would become 0 if cut to 32 bits and then
    // wrongly give 0x06. NTFS has one type for any start.
    const Case cases[] = {
        {FS_FAT32, 0xFFFFFF, 0x0B},
        {FS_FAT32, 0x1000000, 0x0C},
        {FS_FAT32, 63, 0x0B},
        {FS_FAT16, 0x1000000, 0x0E},
        {FS_FAT16, 0x100000000ull, 0x0E},
        {FS_FAT16, 0, 0x06},
        {FS_NTFS, 0, 0x07},
        {FS_NTFS, 0x100000000ull, 0x07},
        {FS_FAT12, 0, 0x01},
        {FS_EXT4, 0, 0x83},
        {FS_UNKNOWN, 0, 0},
        {7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recommendedPartitionType(c.type, c.start), c.expected) << c.type << " at " << c.start;
    EXPECT_EQ(fileSystemTypeName(FS_EXT4)->str(), "Ext4");
    EXPECT_EQ(fileSystemTypeName(FS_FAT12)->str(), "FAT12");
    EXPECT_TRUE(fileSystemTypeName(FS_UNKNOWN)->isEmpty());
}

// A partition made anew keeps the source's type while it fits its place.
TEST(FsDetect, KeptPartitionTypes) {
    // A source type is kept if it suits both file system and start: 0x0C stays at sector 2048
    // although 0x0B would be recommended there. 0x0B at 0x1000000 has to become 0x0C, and 0x07
    // does not suit FAT32, so it gives way to 0x0B. An unknown file system gives 0 whatever the
    // source had.
    struct {
        s32 type;
        u32 source;
        u64 start;
        u32 expected;
    } cases[] = {{FS_FAT32, 0x0C, 2048, 0x0C},      {FS_FAT32, 0x0B, 2048, 0x0B}, {FS_FAT32, 0x0B, 0x1000000, 0x0C},
                 {FS_FAT32, 0x0C, 0x1000000, 0x0C}, {FS_FAT32, 0x07, 2048, 0x0B}, {FS_FAT16, 0x0E, 63, 0x0E},
                 {FS_FAT16, 0x04, 63, 0x06},        {FS_NTFS, 0x07, 2048, 0x07},  {FS_UNKNOWN, 0x83, 2048, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(keptPartitionType(c.type, c.source, c.start), c.expected)
            << c.type << " " << c.source << " at " << c.start;
}

TEST(FsDetect, ProbeFromFirstBytes) {
    // The FAT kind follows from the cluster count. Reserved sector, two FATs and root directory
    // take 1 + 80 + 32 = 113 sectors, and (40000 - 113) / 4 gives 9971 clusters, within the FAT16
    // range of 4085 to 65524. The signature at the end of the sector is left zero, so the probe
    // has to manage without it.
    u8 boot[512] = {};
    putLE16(boot + FATBootSector::BYTES_PER_SECTOR, 512);
    boot[FATBootSector::SECTORS_PER_CLUSTER] = 4;
    putLE16(boot + FATBootSector::RESERVED_SECTORS, 1);
    boot[FATBootSector::FAT_COUNT] = 2;
    putLE16(boot + FATBootSector::ROOT_ENTRIES, 512);
    putLE16(boot + FATBootSector::TOTAL_SECTORS_16, 40000);
    putLE16(boot + FATBootSector::FAT_SIZE_16, 40);
    FSProbeInfo info;
    ASSERT_TRUE(probeFileSystem(boot, sizeof boot, &info));
    EXPECT_EQ(info.fsType, FS_FAT16);
    EXPECT_EQ(info.totalBlocks, 40000u);
    EXPECT_EQ(info.blockSize, 512u);
    u8 zeros[2048] = {};
    EXPECT_FALSE(probeFileSystem(zeros, sizeof zeros, &info));
    EXPECT_FALSE(probeFileSystem(boot, 60, &info));
}

}  // namespace
