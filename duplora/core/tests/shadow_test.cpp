// A drive read through the snapshots of its volumes.
#include <gtest/gtest.h>
#include <vector>
#include "duplora/core/Shadow.h"
#include "platform/blockdevsvc/MemBlockDev.h"

namespace {
// Every block holds its own number and a device mark in its first bytes.
Ref<MemBlockDev> marked(u64 blocks, u8 mark) {
    // The mark goes into byte 0 and the block number into bytes 1 to 8, lowest byte first, so
    // 204799 (0x31FFF) is stored as FF 1F 03 and five zeros. blockAt reads this layout back, so
    // the two must change together.
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    std::vector<u8> b(512);
    for (u64 i = 0; i < blocks; ++i) {
        b[0] = mark;
        for (u32 k = 0; k < 8; ++k) b[1 + k] = u8(i >> (8 * k));
        d->write(i, 1, b.data());
    }
    return d;
}

std::pair<u8, u64> blockAt(const std::vector<u8>& buf, u64 i) {
    u64 n = 0;
    for (u32 k = 0; k < 8; ++k) n |= u64(buf[i * 512 + 1 + k]) << (8 * k);
    return {buf[i * 512], n};
}
}

TEST(SnapshotDisk, RangesAreServedByTheVolumesAndTheDrive) {
    // The volumes tile the drive from block 2048: C covers 2048 to 206847 and D covers 206848 to
    // 409599. Just the first 2048 blocks are left to the drive itself.
    Ref<MemBlockDev> drive = marked(409600, 'P');
    Ref<MemBlockDev> c = marked(204800, 'C'), d = marked(202752, 'D');
    Ref<SnapshotDisk> s = SnapshotDisk::createOver(drive, {{c, 2048, 204800}, {d, 206848, 202752}});
    struct Case {
        u64 first;
        u32 count;
        char device;
        u64 firstOn;
        u32 countOn;
    } cases[] = {{0, 2048, 'P', 0, 2048},
                 {2000, 100, 'P', 2000, 48},
                 {2048, 52, 'C', 0, 52},
                 {206800, 101, 'C', 204752, 48},
                 {206848, 53, 'D', 0, 53}};
    // A range is cut where its device ends. For 206800 the block on C is 206800 - 2048 = 204752,
    // and 204800 - 204752 leaves 48 of the 101 requested.
    for (const Case& k : cases) {
        u64 firstOn = 0;
        u32 countOn = 0;
        Ref<BlockDev> dev = s->mapRange(k.first, k.count, &firstOn, &countOn);
        BlockDev* want = k.device == 'P' ? drive.get() : k.device == 'C' ? c.get() : d.get();
        EXPECT_EQ(static_cast<BlockDev*>(dev.get()), want) << k.first;
        EXPECT_EQ(firstOn, k.firstOn) << k.first;
        EXPECT_EQ(countOn, k.countOn) << k.first;
    }
    // A read across two volumes takes each block from the right place.
    std::vector<u8> buf(101 * 512);
    EXPECT_EQ(s->read(206800, 101, buf.data()), 101u);
    EXPECT_EQ(blockAt(buf, 0), (std::pair<u8, u64>{'C', 204752}));
    EXPECT_EQ(blockAt(buf, 47), (std::pair<u8, u64>{'C', 204799}));
    EXPECT_EQ(blockAt(buf, 48), (std::pair<u8, u64>{'D', 0}));
    EXPECT_EQ(blockAt(buf, 100), (std::pair<u8, u64>{'D', 52}));
    // Read-only: nothing reaches any device.
    EXPECT_EQ(s->write(0, 1, buf.data()), 0u);
    EXPECT_EQ(s->blockCount(), 409600u);
    std::vector<u8> one(512);
    // buf starts with a 'C' block, so a write that got through would have replaced the 'P' mark
    // here.
    drive->read(0, 1, one.data());
    EXPECT_EQ(blockAt(one, 0), (std::pair<u8, u64>{'P', 0}));
}

TEST(SnapshotDisk, APhysicalDriveHasNoVolumeSnapshot) {
    // With no drive to work on, both factories answer with a null reference.
    EXPECT_FALSE(SnapshotVolume::create(nullptr));
    EXPECT_FALSE(SnapshotDisk::create(nullptr, 0xFFFFFFFF));
}
