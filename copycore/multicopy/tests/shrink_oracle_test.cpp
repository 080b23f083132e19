#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <vector>
#include "copycore/multicopy/tests/TargetCheck.h"
#include "platform/blockdevsvc/BlockDevForwarder.h"

using namespace testsupport;
using namespace targetcheck;

namespace {

// The fixture disk with an NTFS partition of 96 MiB whose files lie in its
// middle, so that a smaller partition needs them moved.
constexpr u64 NTFS_SECTORS = 196608;
constexpr u64 NTFS_START = 104448;
// The target's partitions: FAT and ext keep their sizes, NTFS shrinks.
constexpr u64 FAT_SIZE = 69632, EXT_SIZE = 32768, SMALL_NTFS = 40960, LOG_SIZE = 32768;
constexpr u64 TARGET_SECTORS = 200000;

// Refuses every write to sector 0 after the first, so that the copy's boot
// area lands and the new partition table does not.
class TableRefusingDev : public BlockDevForwarder {
public:
    static Ref<TableRefusingDev> create(const Ref<BlockDev>& inner) {
        return Ref<TableRefusingDev>(new TableRefusingDev(inner));
    }
    u32 writeShared(u64 lba, u32 n, u32 off) override { return admit(lba) ? inner->writeShared(lba, n, off) : 0; }
    u32 write(u64 lba, u32 n, const void* b) override { return admit(lba) ? inner->write(lba, n, b) : 0; }
    u32 refused() const { return refusedWrites.load(); }

private:
    explicit TableRefusingDev(const Ref<BlockDev>& inner) : BlockDevForwarder(inner) {}
    bool admit(u64 lba) {
        if (lba != 0) return true;
        if (!firstDone.exchange(true)) return true;
        refusedWrites++;
        return false;
    }
    std::atomic<bool> firstDone{false};
    std::atomic<u32> refusedWrites{0};
};

class ShrinkCopyOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disk.make({std::to_string(NTFS_SECTORS)});
        dir = disk.dir;
    }
    static void TearDownTestSuite() { disk.drop(); }
    void SetUp() override {
        requireCheckTools();
        ASSERT_TRUE(disk.ok) << disk.log;
    }

    static std::string source() { return dir->file("disk.img"); }

    // The source's areas; the NTFS partition asked for at ntfsSizes[t], the
    // others at their table sizes. A zero NTFS minimum lets a caller ask for
    // less than the volume uses.
    static Ref<TList<AreaInfo>> areasFor(const std::vector<u64>& ntfsSizes, bool noMinimum = false) {
        Ref<TList<AreaInfo>> areas = MultiLeanCopyTask::analyzeAreas(medium(source(), false));
        if (!areas) return nullptr;
        const u64 logStart = NTFS_START + NTFS_SECTORS + 2048;
        const std::map<u64, u64> tableSizes = {{2048, FAT_SIZE}, {71680, EXT_SIZE}, {logStart, LOG_SIZE}};
        for (u32 i = 0; i < areas->size(); ++i) {
            AreaInfo& a = areas->at(i);
            a.targetSizes.clear();
            auto known = tableSizes.find(a.tag);
            for (u64 n : ntfsSizes) {
                if (a.tag == NTFS_START) a.targetSizes.push_back(n);
                else a.targetSizes.push_back(known != tableSizes.end() ? known->second : a.currentSize);
            }
            if (a.tag == NTFS_START && noMinimum) a.minimumSize = 0;
        }
        return areas;
    }

    static std::string target(const std::string& name) {
        std::string path = dir->file(name);
        return makeSparseFile(path, TARGET_SECTORS * 512) ? path : "";
    }

    static FixtureDisk disk;
    static TempDir* dir;
};

FixtureDisk ShrinkCopyOracle::disk;
TempDir* ShrinkCopyOracle::dir = nullptr;

Ref<TList<Ref<Medium>>> mediaOf(const std::vector<Ref<Medium>>& media) {
    Ref<TList<Ref<Medium>>> list = TList<Ref<Medium>>::create();
    for (const Ref<Medium>& m : media) list->add(m);
    return list;
}

}  // namespace

TEST_F(ShrinkCopyOracle, SmallerTargetGetsRelocatedAndShrunkNTFS) {
    std::string small = target("small.img");
    ASSERT_FALSE(small.empty());
    Ref<TList<AreaInfo>> areas = areasFor({SMALL_NTFS});
    ASSERT_TRUE(areas);
    Ref<CopyTask> task = copy(source(), mediaOf({medium(small, true)}), areas);
    ASSERT_TRUE(task->isFinished());
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_FALSE(task->targetFailed(0));
    EXPECT_EQ(task->verifyErrors(), 0u);
    checkTarget(dir, small, "small", {FAT_SIZE, EXT_SIZE, SMALL_NTFS, LOG_SIZE});
}

TEST_F(ShrinkCopyOracle, TargetBelowTheUsedDataFailsAloneInItsCopy) {
    // NTFS uses about 6 MiB; 4 MiB cannot hold it, however it is packed.
    std::string tiny = target("tiny.img"), good = target("good.img");
    ASSERT_FALSE(tiny.empty() || good.empty());
    std::string before = readFile(tiny);
    Ref<TList<AreaInfo>> areas = areasFor({8192, SMALL_NTFS}, true);
    ASSERT_TRUE(areas);
    Ref<CopyTask> task = copy(source(), mediaOf({medium(tiny, true), medium(good, true)}), areas);
    ASSERT_TRUE(task->isFinished());
    EXPECT_TRUE(task->targetFailed(0));
    EXPECT_EQ(task->errorCode(), CopyTask::ERROR_TARGET_UNUSABLE);
    // Refused while planning: nothing was written to it.
    EXPECT_EQ(task->sectorsWritten(0), 0u);
    EXPECT_TRUE(readFile(tiny) == before);
    EXPECT_FALSE(task->targetFailed(1));
    checkTarget(dir, good, "good", {FAT_SIZE, EXT_SIZE, SMALL_NTFS, LOG_SIZE});
}

TEST_F(ShrinkCopyOracle, RefusedTableFailsItsTargetOnceAllJobsEnded) {
    std::string refusing = target("refusing.img"), good = target("other.img");
    ASSERT_FALSE(refusing.empty() || good.empty());
    Ref<FileBlockDev> file = FileBlockDev::create(refusing, true);
    ASSERT_TRUE(file);
    Ref<TableRefusingDev> dev = TableRefusingDev::create(file);
    Ref<Medium> m(new Medium(dev, ALL_ONES64, String::create(refusing)));
    Ref<TList<AreaInfo>> areas = areasFor({SMALL_NTFS, SMALL_NTFS});
    ASSERT_TRUE(areas);
    Ref<CopyTask> task = copy(source(), mediaOf({m, medium(good, true)}), areas);
    ASSERT_TRUE(task->isFinished());
    EXPECT_GE(dev->refused(), 1u);
    EXPECT_TRUE(task->targetFailed(0));
    EXPECT_EQ(task->errorCode(), CopyTask::ERROR_TARGET_UNUSABLE);
    // The target whose table was refused is not resized: its NTFS volume
    // still gives the source's size.
    u8 boot[512] = {};
    ASSERT_TRUE(readAt(refusing, NTFS_START * 512, boot, sizeof boot));
    u64 total = 0;
    for (u32 i = 0; i < 8; ++i) total |= u64(boot[0x28 + i]) << (8 * i);
    EXPECT_EQ(total + 1, NTFS_SECTORS);
    EXPECT_FALSE(task->targetFailed(1));
    checkTarget(dir, good, "other", {FAT_SIZE, EXT_SIZE, SMALL_NTFS, LOG_SIZE});
}
