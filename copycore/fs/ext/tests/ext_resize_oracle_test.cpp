/*
 * Checks EXT2FileSystem::resizeExternal against the e2fsprogs tools on a real ext4 volume. The
 * fixture fills a source folder with known files and lets mke2fs build the volume at an offset
 * inside a disk image. The resize helper loads the partition into memory, detects the volume there
 * and then resizes it on the named device. checkVolume cuts the partition out of the image and has
 * e2fsck, dumpe2fs and debugfs confirm its state, size and file contents. The log and debug
 * streams set in SetUp collect the text that the tests search.
 */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include "copycore/fs/ext/EXT2FileSystem.h"
#include "copycore/log/Logger.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// 2048 sectors of 512 bytes put the partition 1 MiB into the disk.
constexpr u64 PART_START = 2048;     // sectors
constexpr u64 PART_SECTORS = 81920;  // 40 MiB
// 64 MiB are 131072 sectors. The partition ends at sector 83968, so the marker behind it still
// lies inside the image.
constexpr u64 DISK_BYTES = 64ull << 20;
const char MARK[] = "after the partition";

// A file that cannot be examined counts as 0 bytes, which then fails the comparison with
// DISK_BYTES.
u64 fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u64(st.st_size) : 0;
}

// Decides just whether the debug text must mention a loop device; the resize itself is tested
// without root as well.
bool loopUsable() { return geteuid() == 0 && access("/dev/loop-control", W_OK) == 0; }

// A disk image with an ext4 volume of 24 MiB at sector 2048 inside a 40 MiB
// partition, and data behind the partition that must survive.
struct ExtResize : ::testing::Test {
    TempDir dir;
    std::string disk = dir.file("disk.img");
    std::string src = dir.file("src");
    // Path inside the volume mapped to the expected bytes; checkVolume compares the dumped files
    // with it.
    std::map<std::string, std::string> files;
    Ref<MemOutStrm> log = MemOutStrm::create();
    Ref<MemOutStrm> debug = MemOutStrm::create();

    void SetUp() override {
        REQUIRE_TOOL("mke2fs");
        REQUIRE_TOOL("e2fsck");
        REQUIRE_TOOL("resize2fs");
        REQUIRE_TOOL("debugfs");
        setLogOutput(0, log);
        setLogLevel(LOG_TRACE);
        Debug::setOut(debug);
        ASSERT_EQ(runTool({"mkdir", "-p", src + "/d"}).status, 0);
        // The fixed seed gives the same bytes on each run. The four files are g0, d/f1, g2 and
        // d/f3 with 100000, 800000, 1500000 and 2200000 bytes.
        std::mt19937 gen(11);
        for (int i = 0; i < 4; ++i) {
            std::string data(size_t(100000 + i * 700000), 0);
            for (char& c : data) c = char(gen());
            std::string name = (i % 2 ? "d/f" : "g") + std::to_string(i);
            files[name] = data;
            ASSERT_TRUE(writeFile(src + "/" + name, data));
        }
        ASSERT_TRUE(makeSparseFile(disk, DISK_BYTES));
        // sizeof counts the terminating zero too, and checkVolume compares the same number of
        // bytes.
        ASSERT_TRUE(writeAt(disk, (PART_START + PART_SECTORS) * 512, MARK, sizeof MARK));
        // 24M makes 49152 sectors or 6144 blocks of 4096 bytes, which leaves 16 MiB of the
        // partition to grow into.
        ToolResult r = runTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-E",
                                "offset=" + std::to_string(PART_START * 512), "-d", src, disk, "24M"});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // The debug stream belongs to this fixture, so it is detached before the fixture goes away.
    void TearDown() override { Debug::setOut(nullptr); }

    // The partition pulled out of the disk, checked and read with the tools.
    void checkVolume(const std::string& image, u64 sectors) {
        std::string part = dir.file("part.img");
        std::string all = readFile(image);
        // Must hold before the substr and compare calls, which throw when their start lies past
        // the end of the string.
        ASSERT_GE(all.size(), (PART_START + PART_SECTORS) * 512);
        ASSERT_TRUE(writeFile(part, all.substr(PART_START * 512, PART_SECTORS * 512)));
        // The f option forces a full check even if the volume is marked clean, and n keeps e2fsck
        // from changing anything.
        ToolResult fsck = runTool({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        ToolResult dump = runTool({"dumpe2fs", "-h", part});
        // Eight sectors make one 4096-byte block, so 81920 sectors must show as 10240. The newline
        // in the pattern keeps a longer number from matching.
        EXPECT_NE(dump.output.find("Block count:              " + std::to_string(sectors / 8) + "\n"),
                  std::string::npos)
            << dump.output;
        for (const auto& f : files) {
            std::string out = dir.file("out.bin");
            // Without this a failed dump could leave the file of an earlier pass in place to be
            // compared.
            unlink(out.c_str());
            ToolResult r = runTool({"debugfs", "-R", "dump /" + f.first + " " + out, part});
            EXPECT_EQ(readFile(out), f.second) << f.first << ": " << r.output;
        }
        EXPECT_EQ(all.compare((PART_START + PART_SECTORS) * 512, sizeof MARK, std::string(MARK, sizeof MARK)), 0);
    }

    bool resize(const Ref<String>& device, u64 sectors) {
        Ref<FileBlockDev> view = FileBlockDev::create(disk, false);
        Ref<BlockDev> dev = BlockDev::create(device);
        Ref<EXT2FileSystem> fs;
        // The analyser of the volume, as the copy task detects it before resizing.
        Ref<MemBlockDev> head = MemBlockDev::create(PART_SECTORS);
        // A name that opens no device falls back to the image file. Detection then still works,
        // and the failure has to come from resizeExternal itself.
        Ref<BlockDev> from = dev ? dev : Ref<BlockDev>(view);
        std::vector<u8> buf(1 << 20);
        // Copies in pieces of 2048 sectors, the 1 MiB that buf holds; 81920 sectors take exactly
        // 40 pieces.
        for (u64 s = 0; s < PART_SECTORS; s += 2048) {
            if (from->read(PART_START + s, 2048, buf.data()) != 2048) return false;
            head->write(s, 2048, buf.data());
        }
        fs = refCast<EXT2FileSystem>(EXT2FileSystem::create(head));
        if (!fs) return false;
        // The start values differ from the expected results, so the checks below prove that the
        // call sets them. The total is expected after a failed resize too, while done has to reach
        // it only on success.
        u32 done = 7, total = 0;
        bool ok = fs->resizeExternal(sectors, &done, &total, device, PART_START);
        EXPECT_EQ(total, sectors);
        if (ok) { EXPECT_EQ(done, total); }
        return ok;
    }
};

TEST_F(ExtResize, GrowsAndShrinksInsideADiskImageFile) {
    Ref<String> name = String::create(disk);
    ASSERT_TRUE(resize(name, PART_SECTORS)) << log->text() << debug->text();
    EXPECT_NE(log->text().find("Calling resize2fs " + disk + " 81920 offset=2048"), std::string::npos) << log->text();
    EXPECT_NE(log->text().find("Call result: "), std::string::npos);
    if (loopUsable()) { EXPECT_NE(debug->text().find("working on /dev/loop"), std::string::npos) << debug->text(); }
    // The resize works inside the partition and must neither cut nor extend the image around it.
    EXPECT_EQ(fileSize(disk), DISK_BYTES);
    checkVolume(disk, PART_SECTORS);

    // 32768 sectors are 16 MiB, less than the volume had at first but enough for the 4.6 MB of
    // files.
    ASSERT_TRUE(resize(name, 32768)) << debug->text();
    EXPECT_EQ(fileSize(disk), DISK_BYTES);
    checkVolume(disk, 32768);
}

TEST_F(ExtResize, DeviceWithoutHostFileGoesThroughAPrivateCopy) {
    Ref<MemBlockDev> mem = MemBlockDev::create(DISK_BYTES / 512);
    std::string all = readFile(disk);
    ASSERT_EQ(all.size(), DISK_BYTES);
    mem->write(0, u32(DISK_BYTES / 512), all.data());
    // Publishes a device that exists in memory under a registry name, so there is no host file
    // that resize2fs could open directly.
    BlockDevRegistry::publish("EXTMEMDISK", mem);
    ASSERT_TRUE(resize(String::create("EXTMEMDISK"), PART_SECTORS)) << debug->text();
    ASSERT_TRUE(resize(String::create("EXTMEMDISK"), 40960)) << debug->text();
    // The name is withdrawn before the checks; mem still holds the resized bytes.
    BlockDevRegistry::withdraw(String::create("EXTMEMDISK"));
    std::string image = dir.file("after.img");
    ASSERT_TRUE(writeFile(image, std::string(reinterpret_cast<const char*>(mem->data()), DISK_BYTES)));
    checkVolume(image, 40960);
    // The copy's folder is gone again.
    EXPECT_EQ(debug->text().find("cannot make a private copy"), std::string::npos);
}

TEST_F(ExtResize, FailuresAreReported) {
    struct Case {
        const char* name;
        const char* device;
        u64 sectors;
    };
    // The cases hold bare pointers into this string, so it has to outlive the loop.
    std::string diskName = disk;
    // 2048 sectors are 1 MiB, less than the files need. 131072 sectors from sector 2048 would run
    // past the end of the disk.
    const Case cases[] = {
        {"below the minimum", diskName.c_str(), 2048},
        {"beyond the device", diskName.c_str(), DISK_BYTES / 512},
        {"no such device", "/nonexistent/disk.img", PART_SECTORS},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(resize(String::create(c.device), c.sectors)) << c.name;
        EXPECT_NE(log->text().find("resize2fs failed, status "), std::string::npos) << c.name;
        // Cleared so that the next case has to log its own failure.
        log->clear();
    }
    // The volume stays as it was, whole and checked.
    checkVolume(disk, 49152);
    Ref<MemBlockDev> head = MemBlockDev::create(PART_SECTORS);
    std::vector<u8> buf(1 << 20);
    // The first 1 MiB is enough for the volume to be detected; the rest of head is not loaded.
    ASSERT_EQ(FileBlockDev::create(disk, false)->read(PART_START, 2048, buf.data()), 2048u);
    head->write(0, 2048, buf.data());
    Ref<EXT2FileSystem> fs = refCast<EXT2FileSystem>(EXT2FileSystem::create(head));
    ASSERT_TRUE(fs);
    // A null device must be refused, and null progress counters must be accepted on the way.
    EXPECT_FALSE(fs->resizeExternal(PART_SECTORS, nullptr, nullptr, nullptr, 0));
}

}  // namespace
