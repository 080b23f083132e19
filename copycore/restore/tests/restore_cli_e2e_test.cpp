// duplora-cl restores images from a folder volume: a disk image to a blank
// drive of the same size (partitions made anew, file systems clean, files
// equal), and a damaged partition image refused without touching anything
// outside the target partition.
#include <gtest/gtest.h>
#include <cstdlib>
#include "copycore/blockdev/RangeBlockDev.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/image/ImageFolder.h"
#include "copycore/transfer/StreamJobs.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/winbridge/W32FileSys.h"
#include "RestoreFixtures.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr u64 FAT32_START = 2048, EXT_START = 71680, NTFS_START = 104448, LOGICAL_START = 139264;
constexpr u64 STARTS[] = {FAT32_START, EXT_START, NTFS_START, LOGICAL_START};
constexpr u64 SIZES[] = {69632, 32768, 32768, 32768};

Ref<String> S(const std::string& s) { return String::create(s.c_str()); }

// One stream of the volume: all its blocks, or the used ones its file system names.
bool writeVolumeStream(const Ref<ImageFileWriter>& image, const std::string& name, u64 start, u32 kind,
                       const Ref<RangeBlockDev>& volume, bool allBlocks) {
    Ref<AreaEnumerator> areas;
    if (allBlocks) {
        areas = ListAreaEnumerator::create({{0, volume->blockCount() - 1, 0}});
    } else {
        Ref<FSAnalyzer> fs = FSAnalyzer::detect(volume);
        if (!fs) return false;
        fs->reset(true);
        areas = fs;
    }
    return restorefx::writeStreamOf(image, name, start, kind, volume, areas, true);
}

class CommandLineRestore : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "fsck.fat", "e2fsck",
                                 "ntfsfix", "debugfs", "ntfscat", "mtype", "cmp"})
            REQUIRE_TOOL(tool);
        ToolResult r = runFixture("mbr-three-fs.sh", {dir.path()});
        ASSERT_EQ(r.status, 0) << r.output;
        setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
        ASSERT_EQ(runTool({"mkdir", "-p", dir.file("vol")}).status, 0);
        W32FileSys::mapVolume('I', dir.file("vol"));
    }
    void TearDown() override {
        W32FileSys::mapVolume('I', "");
        unsetenv("DUPLORA_DRIVES");
    }

    // The fixture disk's image: its boot area and every partition (used blocks only).
    void writeDiskImage(const char* name) {
        Ref<FileBlockDev> disk = FileBlockDev::create(dir.file("disk.img"), false);
        ASSERT_TRUE(disk);
        Ref<ImageFileWriter> image = ImageFileWriter::create(
            FileAccessorFactory::createW32(W32FileSys::create(), 'I' - 'A'), S("Duplora Images"), S(name), true, 512);
        ASSERT_TRUE(image);
        ASSERT_TRUE(writeVolumeStream(image, "boot", 0, 0, createRangeBlockDev(disk, false, 0, FAT32_START), true));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(writeVolumeStream(image, "p" + std::to_string(i), STARTS[i], 2,
                                          createRangeBlockDev(disk, false, STARTS[i], SIZES[i]), false));
        ASSERT_TRUE(image->writeContainer());
    }

    ToolResult cli(const std::string& drives, std::vector<std::string> args) {
        setenv("DUPLORA_DRIVES", drives.c_str(), 1);
        args.insert(args.begin(), DUPLORA_CL_PATH);
        return runTool(args);
    }

    std::string extract(const std::string& img, u64 start, u64 sectors, const std::string& name) {
        std::string out = dir.file(name);
        std::vector<u8> buf(sectors * 512);
        if (!readAt(img, start * 512, buf.data(), buf.size())) return "";
        writeFile(out, std::string(buf.begin(), buf.end()));
        return out;
    }

    TempDir dir;
};

// The partitions of the target by its own table, in disk order, without the extended container.
std::vector<std::pair<u64, u64>> dataPartitions(const std::string& img) {
    ToolResult r = runTool({"sfdisk", "-d", img});
    std::vector<std::pair<u64, u64>> out;
    size_t at = 0;
    while ((at = r.output.find("start=", at)) != std::string::npos) {
        u64 start = std::strtoull(r.output.c_str() + at + 6, nullptr, 10);
        size_t s = r.output.find("size=", at);
        size_t t = r.output.find("type=", at);
        u64 size = std::strtoull(r.output.c_str() + s + 5, nullptr, 10);
        std::string type = r.output.substr(t + 5, 2);
        if (type != "5," && type != "5\n" && type != "f," && type != "85") out.push_back({start, size});
        at = t;
    }
    return out;
}

}  // namespace

TEST_F(CommandLineRestore, DiskImageToABlankDriveOfTheSameSize) {
    writeDiskImage("backup.img");
    std::string target = dir.file("target.img");
    ASSERT_TRUE(makeSparseFile(target, u64(readFile(dir.file("disk.img")).size())));
    ToolResult run = cli(target + ",I=" + dir.file("vol"),
                         {"-mode:i2d", "-srcvol:I", "-srcimg:backup.img", "-dstdrv:0", "-verify:on"});
    ASSERT_EQ(run.status, 0) << run.output << runTool({"sh", "-c", "tail -n 40 " + dir.file("root/logs") + "/*"}).output;

    std::vector<std::pair<u64, u64>> parts = dataPartitions(target);
    ASSERT_EQ(parts.size(), 4u) << runTool({"sfdisk", "-d", target}).output;
    std::string fat = extract(target, parts[0].first, parts[0].second, "t_fat");
    ToolResult f = runTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(f.status, 0) << f.output;
    ToolResult big = runTool({"mtype", "-i", fat, "::/big.bin"});
    EXPECT_TRUE(big.output == readFile(dir.file("files/big.bin")));
    std::string ext = extract(target, parts[1].first, parts[1].second, "t_ext");
    ToolResult e = runTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(e.status, 0) << e.output;
    ASSERT_EQ(runTool({"debugfs", "-R", "dump /big.bin " + dir.file("ext.out"), ext}).status, 0);
    EXPECT_TRUE(readFile(dir.file("ext.out")) == readFile(dir.file("files/big.bin")));
    std::string ntfs = extract(target, parts[2].first, parts[2].second, "t_ntfs");
    ToolResult n = runTool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(n.status, 0) << n.output;
    ToolResult nbig = runTool({"ntfscat", ntfs, "big.bin"});
    EXPECT_TRUE(nbig.output == readFile(dir.file("files/big.bin")));
    std::string logical = extract(target, parts[3].first, parts[3].second, "t_log");
    EXPECT_EQ(runTool({"fsck.fat", "-n", logical}).status, 0);
}

// A partition image whose data file was cut short fails, and the target
// drive keeps every sector outside the target partition.
TEST_F(CommandLineRestore, DamagedPartitionImageLeavesTheNeighboursAlone) {
    writeDiskImage("backup.img");
    std::string data = dir.file("vol/Duplora Images/backup.img/p0");
    std::string bytes = readFile(data);
    ASSERT_GT(bytes.size(), 100000u);
    bytes.resize(bytes.size() / 3);
    ASSERT_TRUE(writeFile(data, bytes));
    std::string target = dir.file("target.img");
    ASSERT_EQ(runTool({"cp", dir.file("disk.img"), target}).status, 0);
    // the first partition stream goes to volume C, the FAT32 partition of the target drive
    ToolResult run = cli(target + ",I=" + dir.file("vol"),
                         {"-mode:i2p", "-srcvol:I", "-srcimg:backup.img", "-dstvol:C", "-verify:on"});
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("0x80001003"), std::string::npos) << run.output;
    u64 before = FAT32_START * 512, after = (FAT32_START + SIZES[0]) * 512;
    EXPECT_EQ(runTool({"cmp", "-n", std::to_string(before), dir.file("disk.img"), target}).status, 0);
    EXPECT_EQ(runTool({"cmp", "-i", std::to_string(after), dir.file("disk.img"), target}).status, 0);
}
