/*
 * Runs NTFSAnalyzer::probe on boot sectors built in memory, checking which sector and cluster
 * sizes it accepts, what it reports and how few bytes it needs. bootSector supplies a valid image,
 * and each test varies its sizes, its signature or the length passed.
 */
#include <gtest/gtest.h>
#include <vector>
#include "copycore/fs/ntfs/NTFSAnalyzer.h"
#include "platform/system/Mem.h"

namespace {
std::vector<u8> bootSector(u16 bps, u8 spc) {
    std::vector<u8> b(512, 0);
    Mem::copy("NTFS    ", &b[3], 8);
    putLE16(&b[0x0B], bps);
    b[0x0D] = spc;
    putLE64(&b[0x28], 1000007);
    // The serial bytes differ from one another, so the check of serial[7] against 0xA7 also proves
    // their order.
    for (u32 i = 0; i < 8; i++) b[0x48 + i] = u8(0xA0 + i);
    return b;
}
}

TEST(NtfsProbe, AcceptsOnlyNtfsSectorAndClusterSizes) {
    struct Case {
        u16 bps;
        u8 spc;
        bool ok;
    };
    // Sector sizes 256 and 8192 fall outside the accepted range, and the cluster sizes 0, 3 and
    // 255 are not powers of two.
    const Case cases[] = {{512, 8, true},  {4096, 1, true}, {2048, 128, true}, {256, 8, false},
                          {512, 0, false}, {512, 3, false}, {512, 255, false}, {8192, 1, false}};
    for (const Case& c : cases) {
        std::vector<u8> b = bootSector(c.bps, c.spc);
        EXPECT_EQ(NTFSAnalyzer::probe(b.data(), 512, nullptr), c.ok) << c.bps << " " << int(c.spc);
    }
    std::vector<u8> b = bootSector(512, 8);
    b[3] = 'X';
    EXPECT_FALSE(NTFSAnalyzer::probe(b.data(), 512, nullptr));
    b = bootSector(512, 8);
    EXPECT_FALSE(NTFSAnalyzer::probe(b.data(), 55, nullptr));

    FSProbeInfo info;
    ASSERT_TRUE(NTFSAnalyzer::probe(b.data(), 512, &info));
    EXPECT_EQ(info.fsType, FS_NTFS);
    EXPECT_EQ(info.totalBlocks, 1000007u);
    EXPECT_EQ(info.blockSize, 512u);
    EXPECT_EQ(info.freeBlocks, 0u);
    ASSERT_EQ(info.serial.size(), 8u);
    EXPECT_EQ(info.serial[7], 0xA7);
    EXPECT_TRUE(info.label && info.label->isEmpty());
}

TEST(NtfsProbe, FiftySixBytesAreEnoughAndNothingBeyondThemIsRead) {
    std::vector<u8> b = bootSector(512, 8);
    // Exactly 56 bytes on the heap, so that a read past them would be caught.
    std::vector<u8> head(b.begin(), b.begin() + 56);
    FSProbeInfo info;
    ASSERT_TRUE(NTFSAnalyzer::probe(head.data(), 56, &info));
    EXPECT_EQ(info.totalBlocks, 1000007u);
    // The serial starts at 0x48 = 72, behind the 56 bytes given, so it is reported as eight zeros,
    // while the sector count at 0x28 is still within reach.
    EXPECT_EQ(info.serial, std::vector<u8>(8, 0));
}
