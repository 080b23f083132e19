#include <gtest/gtest.h>
#include <map>
#include <vector>
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Thd.h"
#include "tests/support/SfdiskTable.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr u64 DISK_SECTORS = 327680;

class ResizeCopyOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        ToolResult r = runFixture("mbr-three-fs.sh", {dir->path()});
        fixtureOk = r.status == 0;
        if (!fixtureOk) fixtureLog = r.output;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        for (const char* tool : {"sfdisk", "fsck.fat", "mcopy", "minfo", "e2fsck", "dumpe2fs", "debugfs", "resize2fs",
                                 "ntfsresize", "ntfsfix", "ntfsinfo", "ntfscat"})
            REQUIRE_TOOL(tool);
        ASSERT_TRUE(fixtureOk) << fixtureLog;
    }

    static Ref<Medium> medium(const std::string& path, bool writable) {
        Ref<FileBlockDev> d = FileBlockDev::create(path, writable);
        return d ? Ref<Medium>(new Medium(d, ALL_ONES64, String::create(path))) : nullptr;
    }

    // The source's areas, each partition asked for at its table size times factor[t].
    static Ref<TList<AreaInfo>> areasFor(const std::vector<double>& factors) {
        Ref<TList<AreaInfo>> areas = MultiLeanCopyTask::analyzeAreas(medium(dir->file("disk.img"), false));
        if (!areas) return nullptr;
        for (u32 i = 0; i < areas->size(); ++i) {
            AreaInfo& a = areas->at(i);
            a.targetSizes.clear();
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
        Ref<CopyTask> task = MultiLeanCopyTask::create(medium(dir->file("disk.img"), false), list, 0x80000, false,
                                                       true, true, areas, true, false, 0, 0x100000, false);
        task->start();
        for (u32 i = 0; i < 30000 && !task->isFinished(); ++i) Thd::sleep(10);
        return task;
    }

public:
    static std::string extract(const std::string& img, u64 start, u64 sectors, const std::string& name) {
        std::string out = dir->file(name);
        std::vector<u8> buf(sectors * 512);
        if (!readAt(img, start * 512, buf.data(), buf.size())) return "";
        writeFile(out, std::string(buf.begin(), buf.end()));
        return out;
    }

    static std::string file(const std::string& name) { return readFile(dir->file("files/" + name)); }

    static TempDir* dir;
    static bool fixtureOk;
    static std::string fixtureLog;
};

TempDir* ResizeCopyOracle::dir = nullptr;
bool ResizeCopyOracle::fixtureOk = false;
std::string ResizeCopyOracle::fixtureLog;

u64 numberAfter(const std::string& text, const std::string& key) {
    size_t k = text.find(key);
    if (k == std::string::npos) return 0;
    return std::strtoull(text.c_str() + k + key.size(), nullptr, 10);
}

// Checks one target: the table, every file system clean and filling its
// partition, every file equal.
void checkTarget(const std::string& img, const std::string& tag, const std::vector<u64>& sizes,
                 std::string (*extract)(const std::string&, u64, u64, const std::string&),
                 std::string (*file)(const std::string&)) {
    std::vector<SfdiskPartition> parts;
    std::string raw;
    ASSERT_TRUE(readSfdiskTable(img, &parts, &raw)) << raw;
    std::map<u32, SfdiskPartition> byNumber;
    for (const SfdiskPartition& p : parts) byNumber[p.number] = p;
    ASSERT_EQ(parts.size(), 5u) << raw;
    const char* types[] = {"c", "83", "7", "5", "6"};
    const u32 numbers[] = {1, 2, 3, 4, 5};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(byNumber[numbers[i]].type, types[i]) << raw;
    const u32 data[] = {1, 2, 3, 5};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(byNumber[data[i]].size, sizes[i]) << "partition " << data[i] << "\n" << raw;
        EXPECT_EQ(byNumber[data[i]].start % 2048, 0u) << raw;
    }

    std::string fat = extract(img, byNumber[1].start, byNumber[1].size, tag + "-fat.img");
    ToolResult r = runTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"minfo", "-i", fat, "::"});
    EXPECT_NE(r.output.find("big size: " + std::to_string(byNumber[1].size) + " sectors"), std::string::npos) << r.output;
    for (const char* name : {"big.bin", "hello.txt", "sub/mid.bin"}) {
        r = runTool({"mtype", "-i", fat, std::string("::/") + name});
        EXPECT_TRUE(r.output == file(name)) << name;
    }

    std::string ext = extract(img, byNumber[2].start, byNumber[2].size, tag + "-ext.img");
    r = runTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"dumpe2fs", "-h", ext});
    u64 blocks = numberAfter(r.output, "Block count:"), blockSize = numberAfter(r.output, "Block size:");
    EXPECT_EQ(blocks * blockSize / 512, byNumber[2].size / (blockSize / 512) * (blockSize / 512)) << r.output;
    for (const char* name : {"big.bin", "hello.txt", "sub/mid.bin"}) {
        r = runTool({"debugfs", "-R", std::string("cat /") + name, ext});
        EXPECT_NE(r.output.find(file(name)), std::string::npos) << name;
    }

    std::string ntfs = extract(img, byNumber[3].start, byNumber[3].size, tag + "-ntfs.img");
    r = runTool({"ntfsresize", "--info", "--force", "--no-progress-bar", ntfs});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(r.status, 0) << r.output;
    r = runTool({"ntfsinfo", "-m", "-f", ntfs});
    u64 volumeSize = numberAfter(r.output, "Volume Size in Clusters:"), cluster = numberAfter(r.output, "Cluster Size:");
    EXPECT_EQ(volumeSize * cluster / 512, (byNumber[3].size - 1) / (cluster / 512) * (cluster / 512)) << r.output;
    for (const char* name : {"big.bin", "hello.txt"}) {
        r = runTool({"ntfscat", "-f", ntfs, name});
        EXPECT_TRUE(r.output == file(name)) << name;
    }

    std::string logical = extract(img, byNumber[5].start, byNumber[5].size, tag + "-log.img");
    r = runTool({"fsck.fat", "-n", logical});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* name : {"hello.txt", "mid.bin"}) {
        r = runTool({"mtype", "-i", logical, std::string("::/") + name});
        EXPECT_TRUE(r.output == file(std::string(name) == "mid.bin" ? "sub/mid.bin" : name)) << name;
    }
}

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
    checkTarget(big, "big", {69632 * 2, 32768 * 2, 32768 * 2, 32768 * 2}, &ResizeCopyOracle::extract,
                &ResizeCopyOracle::file);
}

TEST_F(ResizeCopyOracle, ThreeTargetsOfThreeSizesInOneCopy) {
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
        checkTarget(paths[t], "three" + std::to_string(t), {69632 * f, 32768 * f, 32768 * f, 32768 * f},
                    &ResizeCopyOracle::extract, &ResizeCopyOracle::file);
    }
}
