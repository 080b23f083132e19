/*
 * Copies a real partitioned disk image and lets the file systems' own tools judge the result. The
 * suite builds one source image, which the tests read and do not change. Each test makes its own
 * sparse targets in the same directory, runs a task to its end through copy, then checks the
 * counters, the bytes and the file systems. Covered are a copy of the full disk, a lean copy, and
 * copies of single partitions.
 */
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "copycore/multicopy/MultiLeanCopyTaskImpl.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreeFsDisk.h"

using namespace testsupport;
using namespace testsupport::threefs;

namespace {

// One fixture disk for the whole suite: making it takes a few seconds.
class MultiCopyOracle : public ::testing::Test {
protected:
    // dir is a plain pointer to the directory the fixture disk keeps, so it is good until
    // TearDownTestSuite drops the disk.
    static void SetUpTestSuite() {
        disk.make({});
        dir = disk.dir;
    }
    static void TearDownTestSuite() { disk.drop(); }
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mke2fs", "e2fsck", "debugfs", "mkntfs", "ntfscp",
                                 "ntfscat", "ntfsfix", "fsck.fat", "cmp"})
            REQUIRE_TOOL(tool);
        // The disk is built once for the suite, but a failed build is reported here, with its log,
        // by the test that needed it.
        ASSERT_TRUE(disk.ok) << disk.log;
    }

    static std::string src() { return dir->file("disk.img"); }
    static std::string file(const std::string& name) { return dir->file("files/" + name); }

    // An offset of ALL_ONES64 stands for the whole device; otherwise it is the partition's first
    // sector. A device that cannot be opened gives null.
    static Ref<Medium> medium(const std::string& path, bool writable, u64 offset) {
        Ref<FileBlockDev> d = FileBlockDev::create(path, writable);
        return d ? Ref<Medium>(new Medium(d, offset, String::create(path))) : nullptr;
    }

    // Runs a copy to fresh targets of the given sizes; returns the task.
    static Ref<CopyTask> copy(const Ref<Medium>& source, const std::vector<std::string>& targetPaths, u64 offset,
                              bool noSkip, bool copyGaps, bool verify) {
        Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
        // The tests give source and targets the same offset, so a partition lands where it was on
        // the disk.
        for (const std::string& p : targetPaths) targets->add(medium(p, true, offset));
        Ref<CopyTask> task = MultiLeanCopyTask::create(source, targets, 0x80000, false, verify, true, nullptr, noSkip,
                                                       copyGaps, 0, 0, false);
        task->start();
        testsupport::waitUntil([&] { return task->isFinished(); }, testsupport::TASK_HANG_MS);
        return task;
    }

    static std::string extract(const std::string& img, u64 start, u64 sectors, const std::string& name) {
        return extractSectors(*dir, img, start, sectors, name);
    }

    static FixtureDisk disk;
    static TempDir* dir;
};

FixtureDisk MultiCopyOracle::disk;
TempDir* MultiCopyOracle::dir = nullptr;

// A failed read gives false too, so a range missing from either file counts as different.
bool sameBytes(const std::string& a, u64 offA, const std::string& b, u64 offB, u64 n) {
    std::vector<u8> x(n), y(n);
    return readAt(a, offA, x.data(), n) && readAt(b, offB, y.data(), n) && x == y;
}

}  // namespace

TEST_F(MultiCopyOracle, DriveCopyOfEverySectorToOneAndThreeTargets) {
    for (u32 n : {1u, 3u}) {
        std::vector<std::string> targets;
        for (u32 i = 0; i < n; ++i) {
            targets.push_back(dir->file("all" + std::to_string(n) + "_" + std::to_string(i) + ".img"));
            // As long as the source, because cmp also reports a difference when one file ends
            // early.
            ASSERT_TRUE(makeSparseFile(targets.back(), DISK_SECTORS * 512));
        }
        // noSkip and copyGaps together bring over free space and the areas between partitions,
        // which the byte-for-byte cmp relies on.
        Ref<CopyTask> task = copy(medium(src(), false, ALL_ONES64), targets, ALL_ONES64, true, true, true);
        ASSERT_TRUE(task->isFinished());
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_EQ(task->readErrors(), 0u);
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_TRUE(task->verifyPassDone());
        for (const std::string& t : targets) EXPECT_EQ(runTool({"cmp", src(), t}).status, 0) << t;
        // A copy of every sector fills these sparse files, so their space is given back before the
        // next round.
        for (const std::string& t : targets) std::remove(t.c_str());
    }
}

TEST_F(MultiCopyOracle, LeanCopyKeepsEveryUsedAreaAndFileSystemsCheckClean) {
    std::string tgt = dir->file("lean.img");
    ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
    Ref<CopyTask> task = copy(medium(src(), false, ALL_ONES64), {tgt}, ALL_ONES64, false, false, true);
    ASSERT_TRUE(task->isFinished());
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    // Fewer sectors than the disk: free space and gaps stayed behind.
    EXPECT_LT(task->sectorsToCopy(), DISK_SECTORS / 2);
    auto impl = refCast<MultiLeanCopyTaskImpl>(task);
    ASSERT_TRUE(impl);
    // Nothing is moved in this copy, so each planned range is found at the same sector on both
    // sides.
    for (const CopyRange& r : impl->copyPlan())
        ASSERT_TRUE(sameBytes(src(), r.start * 512, tgt, r.start * 512, r.length() * 512)) << r.start;
    EXPECT_TRUE(sameBytes(src(), 0, tgt, 0, 2048 * 512));  // boot area
    // Each volume gave only its used areas.
    const u64 starts[] = {FAT32_START, EXT_START, NTFS_START, LOGICAL_START};
    // Ranges are credited to a volume when they lie wholly inside it. The sum must be above zero,
    // so the volume was not left out, and below three quarters of it, so free space was.
    for (u32 p = 0; p < 4; ++p) {
        u64 planned = 0;
        for (const CopyRange& r : impl->copyPlan())
            if (r.start >= starts[p] && r.end < starts[p] + PART_SECTORS[p]) planned += r.length();
        EXPECT_GT(planned, 0u) << p;
        EXPECT_LT(planned, PART_SECTORS[p] * 3 / 4) << "volume " << p;
    }

    std::string fat = extract(tgt, FAT32_START, PART_SECTORS[0], "lean_fat.part");
    EXPECT_EQ(runTool({"fsck.fat", "-n", fat}).status, 0) << runTool({"fsck.fat", "-n", fat}).output;
    std::string ext = extract(tgt, EXT_START, PART_SECTORS[1], "lean_ext.part");
    ToolResult e2 = runTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(e2.status, 0) << e2.output;
    std::string ntfs = extract(tgt, NTFS_START, PART_SECTORS[2], "lean_ntfs.part");
    ToolResult nf = runTool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(nf.status, 0) << nf.output;
    std::string logical = extract(tgt, LOGICAL_START, PART_SECTORS[3], "lean_log.part");
    EXPECT_EQ(runTool({"fsck.fat", "-n", logical}).status, 0);

    std::string big = readFile(file("big.bin")), mid = readFile(file("sub/mid.bin"));
    std::string out = dir->file("out.bin");
    // The number after @@ is a byte offset into the image, hence sectors times 512. mcopy reads
    // the partition in place, and -n overwrites an existing output file without asking.
    ASSERT_EQ(runTool({"mcopy", "-n", "-i", tgt + "@@" + std::to_string(FAT32_START * 512), "::/big.bin", out}).status,
              0);
    EXPECT_EQ(readFile(out), big);
    ASSERT_EQ(
        runTool({"mcopy", "-n", "-i", tgt + "@@" + std::to_string(LOGICAL_START * 512), "::/mid.bin", out}).status, 0);
    EXPECT_EQ(readFile(out), mid);
    ASSERT_EQ(runTool({"debugfs", "-R", "dump /sub/mid.bin " + out, ext}).status, 0);
    EXPECT_EQ(readFile(out), mid);
    ToolResult cat = runTool({"ntfscat", ntfs, "big.bin"});
    EXPECT_EQ(cat.status, 0);
    EXPECT_TRUE(cat.output == big) << "ntfscat gave " << cat.output.size() << " bytes";
}

TEST_F(MultiCopyOracle, PartitionToPartitionCopies) {
    struct Case {
        u64 start, sectors;
        const char* check;
    } cases[] = {{EXT_START, PART_SECTORS[1], "ext"}, {NTFS_START, PART_SECTORS[2], "ntfs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        std::string tgt = dir->file(std::string("part_") + c.check + ".img");
        // A target of full disk size although one partition is copied, since that goes to the same
        // start sector.
        ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
        Ref<CopyTask> task = copy(medium(src(), false, c.start), {tgt}, c.start, false, false, true);
        ASSERT_TRUE(task->isFinished());
        EXPECT_EQ(task->errorCode(), 0u);
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_LE(task->sectorsToCopy(), c.sectors);
        std::string part = extract(tgt, c.start, c.sectors, std::string("p2p_") + c.check + ".part");
        std::string out = dir->file("p2p.out");
        if (std::string(c.check) == "ext") {
            ToolResult r = runTool({"e2fsck", "-fn", part});
            EXPECT_EQ(r.status, 0) << r.output;
            ASSERT_EQ(runTool({"debugfs", "-R", "dump /big.bin " + out, part}).status, 0);
            EXPECT_EQ(readFile(out), readFile(file("big.bin")));
        } else {
            ToolResult r = runTool({"ntfsfix", "-n", part});
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(runTool({"ntfscat", part, "hello.txt"}).output == readFile(file("hello.txt")));
        }
        // Nothing outside the partition was written.
        std::vector<u8> before(512, 0xFF);
        // The buffer holds 0xFF before the read and the target began as zeros, so zeros here mean
        // that the sector was really read and holds nothing from the copy.
        ASSERT_TRUE(readAt(tgt, (c.start - 1) * 512, before.data(), 512));
        EXPECT_EQ(before, std::vector<u8>(512, 0));
    }
}
