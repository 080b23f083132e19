/*
 * Checks the rates, read positions and short-read flag that measureDriveSpeed() and
 * measureDrivesSpeed() give for drives held in memory. Each drive is wrapped in a device that
 * notes the block address of a read and moves a simulated clock on by 100 ms, and the fixture
 * installs that clock as the tick source. Time therefore passes only through reads, so the test
 * duration fixes the number of transfers and the expected rates are plain arithmetic.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <vector>
#include "duplora/dialogs/SpeedMeasure.h"
#include "platform/blockdevsvc/BlockDevForwarder.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Sys.h"

namespace {
// Every transfer takes 100 ms of a clock of the test's own.
std::atomic<u64> now{0};

// The memory device inside can have another block size than the one reported, so a test can
// present a size of 0 or one too large over a working device.
class TimedDev : public BlockDevForwarder {
public:
    TimedDev(u64 blocks, u32 size, u32 reportedSize)
        : BlockDevForwarder(MemBlockDev::create(blocks, size ? size : 512)), reported(reportedSize) {}
    u32 blockSize() override { return reported; }
    u32 readShared(u64 lba, u32 count, u32 offset) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            positions.push_back(lba);
        }
        now += 100;
        return inner->readShared(lba, count, offset);
    }
    std::vector<u64> positions;
    std::mutex lock;
    u32 reported;
};

class SpeedMeasureTest : public ::testing::Test {
protected:
    void SetUp() override {
        now = 0;
        Sys::setTickSource([] { return now.load(); });
        // The duration outlives a test and some tests shorten it, so it is set anew before each.
        setSpeedTestDuration(10000);
    }
    void TearDown() override { Sys::setTickSource(nullptr); }
    Ref<Disk> drive(u64 blocks, u32 size, u32 reported, Ref<TimedDev>* dev) {
        *dev = Ref<TimedDev>(new TimedDev(blocks, size, reported));
        return Disk::create(Ref<BlockDev>(*dev), String::create("speed"));
    }
};

TEST_F(SpeedMeasureTest, OneDriveIsReadInTransfersAndRatedInBytes) {
    struct Case {
        u32 blockSize;
        u64 blocks;
        u32 perRead;
    } cases[] = {{512, 4096, 256}, {4096, 512, 32}};
    for (const Case& c : cases) {
        now = 0;
        Ref<TimedDev> dev;
        Ref<Disk> d = drive(c.blocks, c.blockSize, c.blockSize, &dev);
        bool shortRead = true;
        // 100 transfers of 128 KiB in 10 s, whatever the block size.
        EXPECT_EQ(measureDriveSpeed(d, &shortRead), 1280u) << c.blockSize;
        EXPECT_FALSE(shortRead);
        ASSERT_EQ(dev->positions.size(), 100u);
        EXPECT_EQ(dev->positions[1], c.perRead);
    }
}

// Transfers of 256 blocks start at 0, 256 and 512; one at 768 would end at 1024, past the 1000
// blocks, so reading returns to 0. At 100 ms each, 700 ms gives seven reads.
TEST_F(SpeedMeasureTest, TheLastPieceIsSkippedAndReadsWrapToTheStart) {
    Ref<TimedDev> dev;
    Ref<Disk> d = drive(1000, 512, 512, &dev);
    bool shortRead = true;
    setSpeedTestDuration(700);
    measureDriveSpeed(d, &shortRead);
    EXPECT_EQ(dev->positions, (std::vector<u64>{0, 256, 512, 0, 256, 512, 0}));
    EXPECT_FALSE(shortRead);
}

TEST_F(SpeedMeasureTest, ADriveShorterThanATransferReadsShort) {
    Ref<TimedDev> dev;
    Ref<Disk> d = drive(100, 512, 512, &dev);
    bool shortRead = false;
    setSpeedTestDuration(1000);
    // 10 reads of 100 blocks in 1 s: 500 KB/s.
    EXPECT_EQ(measureDriveSpeed(d, &shortRead), 500u);
    EXPECT_TRUE(shortRead);
}

TEST_F(SpeedMeasureTest, BlockSizesThatDoNotFitTheBufferMeasureNothing) {
    for (u32 reported : {0u, 0x40000u}) {
        Ref<TimedDev> dev, other;
        Ref<Disk> bad = drive(4096, 512, reported, &dev);
        Ref<Disk> good = drive(4096, 512, 512, &other);
        bool shortRead = true;
        EXPECT_FALSE(speedTestReadable(bad));
        EXPECT_EQ(measureDriveSpeed(bad, &shortRead), 0u) << reported;
        // The good drive comes first and still gets no read, so the block sizes of both must be
        // checked before reading starts.
        EXPECT_EQ(measureDrivesSpeed({good, bad}, &shortRead), 0u) << reported;
        EXPECT_TRUE(dev->positions.empty());
        EXPECT_TRUE(other->positions.empty());
    }
}

TEST_F(SpeedMeasureTest, SeveralDrivesReadInLockStepAndCountBytes) {
    Ref<TimedDev> a, b;
    Ref<Disk> small = drive(4096, 512, 512, &a), large = drive(512, 4096, 4096, &b);
    bool shortRead = true;
    // Each cycle is two transfers (200 ms); the 50 cycles end at 10 s after
    // their reads: 100 transfers of 128 KiB in 10 s.
    EXPECT_EQ(measureDrivesSpeed({small, large}, &shortRead), 1280u);
    EXPECT_FALSE(shortRead);
    EXPECT_EQ(a->positions.size(), 50u);
    EXPECT_EQ(b->positions.size(), 50u);
    // After one transfer of 128 KiB each drive has moved on by its own block count: 256 blocks of
    // 512 bytes or 32 of 4096.
    EXPECT_EQ(a->positions[1], 256u);
    EXPECT_EQ(b->positions[1], 32u);
}
}  // namespace
