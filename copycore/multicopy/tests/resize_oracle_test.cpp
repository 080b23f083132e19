/*
 * Copies a four-partition fixture disk onto sparse image files with its partitions kept at their
 * size or doubled, then hands each target to checkTarget along with the sizes expected in sectors.
 * The disk is built once and shared by the tests through static members. Factors and target paths
 * must be given in the same order, because a target's position selects its entry in targetSizes.
 */
#include <gtest/gtest.h>
#include <map>
#include <vector>
#include "copycore/multicopy/tests/TargetCheck.h"
#include "tests/support/ThreeFsDisk.h"

using namespace testsupport;
using namespace testsupport::threefs;
using namespace targetcheck;

namespace {

class ResizeCopyOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disk.make({});
        dir = disk.dir;
    }
    static void TearDownTestSuite() { disk.drop(); }
    void SetUp() override {
        requireCheckTools();
        // SetUpTestSuite doesn't check the build; a fatal failure here keeps the test body from
        // running without a usable disk and shows the log.
        ASSERT_TRUE(disk.ok) << disk.log;
    }

    // The source's areas, each partition asked for at its table size times factor[t].
    static Ref<TList<AreaInfo>> areasFor(const std::vector<double>& factors) {
        Ref<TList<AreaInfo>> areas = MultiLeanCopyTask::analyzeAreas(medium(dir->file("disk.img"), false));
        if (!areas) return nullptr;
        for (u32 i = 0; i < areas->size(); ++i) {
            AreaInfo& a = areas->at(i);
            a.targetSizes.clear();
            // Keyed by start sector, which tag holds here: 2048 + 69632 = 71680 is where the
            // second partition begins. An area with another tag falls back to currentSize, which
            // is scaled as well.
            const std::map<u64, u64> tableSizes = {{2048, 69632}, {71680, 32768}, {104448, 32768}, {139264, 32768}};
            auto known = tableSizes.find(a.tag);
            u64 size = known != tableSizes.end() ? known->second : a.currentSize;
            for (double f : factors) a.targetSizes.push_back(u64(double(size) * f));
        }
        return areas;
    }

    static Ref<CopyTask> copy(const std::vector<std::string>& targets, const Ref<TList<AreaInfo>>& areas) {
        Ref<TList<Ref<Medium>>> list = TList<Ref<Medium>>::create();
        for (const std::string& p : targets) list->add(medium(p, true));
        // Qualified because a plain copy would find this member instead.
        return targetcheck::copy(dir->file("disk.img"), list, areas);
    }

    static FixtureDisk disk;
    static TempDir* dir;
};

FixtureDisk ResizeCopyOracle::disk;
TempDir* ResizeCopyOracle::dir = nullptr;

}  // namespace

TEST_F(ResizeCopyOracle, LargerTargetGetsGrownPartitionsAndVolumes) {
    std::string big = dir->file("big.img");
    ASSERT_TRUE(makeSparseFile(big, DISK_SECTORS * 2 * 512));
    Ref<TList<AreaInfo>> areas = areasFor({2.0});
    ASSERT_TRUE(areas);
    Ref<CopyTask> task = copy({big}, areas);
    ASSERT_TRUE(task->isFinished());
    EXPECT_EQ(task->errorCode(), 0u);
    EXPECT_FALSE(task->targetFailed(0));
    EXPECT_EQ(task->verifyErrors(), 0u);
    checkTarget(dir, big, "big", {69632 * 2, 32768 * 2, 32768 * 2, 32768 * 2});
}

TEST_F(ResizeCopyOracle, ThreeTargetsOfThreeSizesInOneCopy) {
    // The unscaled layout ends at 139264 + 32768 = 172032, so 200000 sectors hold it.
    const u64 sizes[] = {200000, DISK_SECTORS, DISK_SECTORS * 2};
    std::vector<std::string> paths;
    for (u32 t = 0; t < 3; ++t) {
        paths.push_back(dir->file("three" + std::to_string(t) + ".img"));
        ASSERT_TRUE(makeSparseFile(paths.back(), sizes[t] * 512));
    }
    Ref<TList<AreaInfo>> areas = areasFor({1.0, 1.0, 2.0});
    ASSERT_TRUE(areas);
    Ref<CopyTask> task = copy(paths, areas);
    ASSERT_TRUE(task->isFinished());
    EXPECT_EQ(task->errorCode(), 0u);
    for (u32 t = 0; t < 3; ++t) {
        SCOPED_TRACE(paths[t]);
        EXPECT_FALSE(task->targetFailed(t));
        u64 f = t == 2 ? 2 : 1;
        checkTarget(dir, paths[t], "three" + std::to_string(t), {69632 * f, 32768 * f, 32768 * f, 32768 * f});
    }
}
