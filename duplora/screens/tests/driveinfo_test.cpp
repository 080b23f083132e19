#include <atomic>
#include "duplora/screens/DriveInfoTask.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"
#include "ScreenFixtures.h"

using namespace testsupport;

namespace {
struct Told : DriveInfoListener {
    std::atomic<u32> calls{0};
    void driveInfoReady() override { ++calls; }
};

bool waitDone(const Ref<DriveInfoTask>& t) {
    return waitUntil([&] { return t->isDone(); });
}

TEST(DriveInfoTask, EstimatesTheUsedAndTheWholePartitionsOnce) {
    TempDir dir;
    std::string disk = screenfixtures::makeDisk(dir, "disk.img", 64, "2048,40960,6\n", {{2048, 40960}});
    screenfixtures::useDrives(dir, disk);
    Ref<Disk> drive = DplHW::driveAt(0);
    ASSERT_TRUE(drive);
    Ref<Told> told = makeRef<Told>();
    Ref<DriveInfoTask> task = DriveInfoTask::start(drive, told);
    EXPECT_EQ(task->blockSize(), 512u);
    ASSERT_TRUE(waitDone(task));
    waitUntil([&] { return told->calls > 0; });
    EXPECT_EQ(told->calls.load(), 1u);
    // An empty FAT volume uses a little of its 20 MiB; the whole partitions
    // and the gaps are all 64 MiB of the disk.
    EXPECT_GT(task->estimateA(), 0u);
    EXPECT_LT(task->estimateA(), 40960u);
    EXPECT_GE(task->estimateB(), 40960u);
    EXPECT_EQ(task->estimateB(), task->estimateC());

    // Without a listener the estimate is still made.
    Ref<DriveInfoTask> quiet = DriveInfoTask::start(drive, nullptr);
    ASSERT_TRUE(waitDone(quiet));
    EXPECT_EQ(quiet->estimateA(), task->estimateA());
}
}  // namespace
