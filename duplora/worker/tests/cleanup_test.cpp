// The target clean-up after a copy: which blocks each choice clears.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "duplora/core/DplHW.h"
#include "duplora/core/OptionStore.h"
#include "duplora/core/Resources.h"
#include "duplora/worker/CopyWorker.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "tests/support/FakeCopyTask.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
// Builds two small drives in memory, each with one FAT16 partition, and checks block by block what
// removeMedia and clearDiskStructures wipe. Targets registers them as drives 0 and 1 and sets the
// options for drive or partition targets. Each test calls resolveTargets before any clearing, then
// looks at blocks such as 0, 3 and 2048. The last test adds a fake task that accepts only one
// target.
constexpr u64 PART_START = 2048;
constexpr u64 DISK_BLOCKS = 32768;

// A drive in memory with one FAT16 partition made by the real tools.
Ref<MemBlockDev> fatDrive(TempDir& dir, const char* name) {
    // The tools work on a file in the temporary directory, whose bytes are then read into memory;
    // a failing step gives null.
    std::string path = dir.file(name);
    if (!makeSparseFile(path, DISK_BLOCKS * 512)) return nullptr;
    if (runTool({"sfdisk", "-q", path}, "label: dos\nstart=2048, type=6\n").status != 0) return nullptr;
    // mkfs.fat counts blocks of 1024 bytes: 15000 make 30,000 sectors, which from 2048 end at
    // 32,048, inside the drive's 32,768.
    if (runTool({"mkfs.fat", "-F", "16", "--offset", "2048", path, "15000"}).status != 0) return nullptr;
    Ref<MemBlockDev> dev = MemBlockDev::create(DISK_BLOCKS);
    if (!readAt(path, 0, dev->data(), DISK_BLOCKS * 512)) return nullptr;
    dev->data()[3 * 512] = 0x33;  // something in block 3 to see it cleared
    dev->setName(String::create(name));
    return dev;
}

bool blockZero(const Ref<MemBlockDev>& dev, u64 lba) {
    for (u32 i = 0; i < 512; ++i)
        if (dev->data()[lba * 512 + i]) return false;
    return true;
}

struct Targets {
    TempDir dir;
    std::vector<Ref<MemBlockDev>> drives;
    Ref<OptionStore> options = OptionStore::create(64);
    Ref<CopyWorker> worker = CopyWorker::create();

    // Two target drives; targetType 1 (drives) or 2 (partition 0 of each).
    explicit Targets(u32 targetType) {
        loadResources();
        // The drive list is shared by the whole program, so it must be empty here for the two
        // drives to get indexes 0 and 1.
        DplHW::reset();
        for (const char* n : {"one.img", "two.img"}) {
            Ref<MemBlockDev> d = fatDrive(dir, n);
            // A constructor can't return a failure; stopping early leaves fewer than two drives,
            // which the size check at the top of each test catches.
            if (!d) return;
            drives.push_back(d);
            DplHW::appendDrive(Disk::create(d, String::create(n)));
        }
        worker->setOptionStore(options);
        options->setNumber(38, targetType);
        options->setNumberList(40, {0, 1});
        if (targetType == 2) options->setNumberList(42, {0, 0});
    }
    ~Targets() { DplHW::reset(); }
};
}

TEST(TargetCleanup, PartitionTargetsLoseTheirVolumesOnlyAndNoBlockThree) {
    if (!haveTool("mkfs.fat") || !haveTool("sfdisk")) GTEST_SKIP() << "dosfstools or sfdisk missing";
    Targets s(2);
    ASSERT_EQ(s.drives.size(), 2u);
    ASSERT_TRUE(s.worker->resolveTargets());
    s.worker->removeMedia();
    for (const Ref<MemBlockDev>& d : s.drives) EXPECT_FALSE(blockZero(d, 3)) << "partition targets keep block 3";
    s.worker->clearDiskStructures();
    for (const Ref<MemBlockDev>& d : s.drives) {
        EXPECT_TRUE(blockZero(d, PART_START)) << "the partition's boot sector goes";
        // Block 0 belongs to the drive, not to the partition that was the target.
        EXPECT_FALSE(blockZero(d, 0)) << "the drive's table stays";
    }
}

TEST(TargetCleanup, WholeDriveTargetsLoseBlockThreeAndTheirTables) {
    if (!haveTool("mkfs.fat") || !haveTool("sfdisk")) GTEST_SKIP() << "dosfstools or sfdisk missing";
    Targets s(1);
    ASSERT_EQ(s.drives.size(), 2u);
    ASSERT_TRUE(s.worker->resolveTargets());
    s.worker->removeMedia();
    for (const Ref<MemBlockDev>& d : s.drives) {
        EXPECT_TRUE(blockZero(d, 3));
        // Checked between the two calls to show that removeMedia takes block 3 but leaves the
        // table to clearDiskStructures.
        EXPECT_FALSE(blockZero(d, 0));
    }
    s.worker->clearDiskStructures();
    for (const Ref<MemBlockDev>& d : s.drives) {
        EXPECT_TRUE(blockZero(d, 0));
        // The boot sector inside the partition goes as well, although the target was the whole
        // drive.
        EXPECT_TRUE(blockZero(d, PART_START));
    }
}

// A copy that reached one target and refused the other before its first
// write: clearing after it takes the structures of the first only, and the
// refused target keeps every byte it had.
TEST(TargetCleanup, ClearingLeavesATargetThatTheCopyRefusedAsItWas) {
    if (!haveTool("mkfs.fat") || !haveTool("sfdisk")) GTEST_SKIP() << "dosfstools or sfdisk missing";
    for (u32 type : {1u, 2u}) {
        Targets s(type);
        ASSERT_EQ(s.drives.size(), 2u);
        ASSERT_TRUE(s.worker->resolveTargets());
        // The whole second drive is kept, not just its table, so that the comparison at the end
        // notices a change in any block.
        std::vector<u8> refusedBefore(s.drives[1]->data(), s.drives[1]->data() + DISK_BLOCKS * 512);
        Ref<FakeCopyTask> task(new FakeCopyTask());
        s.worker->setTask(task);
        // Must be saved before accept, after which block 0 may already be cleared.
        std::vector<u8> table(s.drives[0]->data(), s.drives[0]->data() + 512);
        task->accept(0);
        // the copy then writes the source's table over the one cleared for it
        std::copy(table.begin(), table.end(), s.drives[0]->data());
        task->finished = true;
        EXPECT_TRUE(s.worker->targetReached(0));
        EXPECT_FALSE(s.worker->targetReached(1));
        // The returned list holds the indexes of the targets cleared, here the accepted one alone.
        EXPECT_EQ(s.worker->clearDiskStructures(), std::vector<u32>{0}) << type;
        EXPECT_TRUE(blockZero(s.drives[0], PART_START)) << type;
        // With type 1 the table goes even though it was written back after accept; with type 2 it
        // stays.
        EXPECT_EQ(blockZero(s.drives[0], 0), type == 1) << type;
        EXPECT_TRUE(std::equal(refusedBefore.begin(), refusedBefore.end(), s.drives[1]->data())) << type;
    }
}
