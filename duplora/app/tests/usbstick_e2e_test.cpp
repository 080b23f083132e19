// The booted duplora-cl copies a fixture disk (an image file under an IDE
// name) onto a QEMU usb-storage stick that our USB stack serves; once QEMU has
// stopped, the stick's image is checked with the file systems' own tools.
#include <gtest/gtest.h>
#include <cstdlib>
#include "platform/system/Sys.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
constexpr u64 DISK_SECTORS = 98304;  // 48 MiB
constexpr u64 FAT_START = 2048, FAT_SECTORS = 40960, EXT_START = 43008, EXT_SECTORS = DISK_SECTORS - EXT_START;

std::string part(const TempDir& dir, const std::string& img, u64 start, u64 sectors, const std::string& name) {
    return extractSectors(dir, img, start, sectors, name);
}

// A disk with a FAT16 and an ext4 partition, each holding a file.
bool makeDisk(const TempDir& dir, std::string* log) {
    std::string disk = dir.file("disk.img");
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
    writeFile(dir.file("big.bin"), big);
    Platform::makeDirs(dir.file("tree"));
    writeFile(dir.file("tree/big.bin"), big);
    std::string fat = dir.file("fat.part"), ext = dir.file("ext.part");
    std::vector<ToolResult> steps;
    steps.push_back({makeSparseFile(disk, DISK_SECTORS * 512) ? 0 : 1, "disk"});
    steps.push_back(runTool({"sfdisk", "-q", disk}, "2048,40960,6\n43008,,83\n"));
    steps.push_back({makeSparseFile(fat, FAT_SECTORS * 512) ? 0 : 1, "fat"});
    steps.push_back(runTool({"mkfs.fat", "-F", "16", "-n", "STICKFAT", fat}));
    steps.push_back(runTool({"mcopy", "-i", fat, dir.file("big.bin"), "::/BIG.BIN"}));
    steps.push_back(runTool(
        {"mke2fs", "-q", "-F", "-t", "ext4", "-d", dir.file("tree"), ext, std::to_string(EXT_SECTORS / 2) + "k"}));
    for (const ToolResult& r : steps)
        if (r.status != 0) {
            *log = r.output;
            return false;
        }
    std::string f = readFile(fat), e = readFile(ext);
    return writeAt(disk, FAT_START * 512, f.data(), f.size()) && writeAt(disk, EXT_START * 512, e.data(), e.size());
}
}  // namespace

TEST(BootedUsbStick, ADriveCopyOntoTheStickGivesCleanFileSystems) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mcopy", "fsck.fat", "e2fsck", "debugfs"})
        REQUIRE_TOOL(tool);
    TempDir dir;
    std::string log;
    ASSERT_TRUE(makeDisk(dir, &log)) << log;
    std::string stick = dir.file("stick.img");
    ASSERT_TRUE(makeSparseFile(stick, 64 << 20));
    writeFile(dir.file("machine.ini"),
              "[ehci]\nid=ehci\ncompanions=1\n"
              "[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=stick.img\n"
              "[drive]\nname=IDE000\nimage=disk.img\n");
    setenv("VELNAR_MACHINE", dir.file("machine.ini").c_str(), 1);
    // A platform root and a run folder of the test's own: the booted program's
    // service names do not meet those of tests running at once.
    std::string saved[2];
    bool had[2];
    const char* vars[2] = {"VELNAR_ROOT", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 2; ++i) {
        const char* v = std::getenv(vars[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ToolResult r = runTool({DUPLORA_CL_PATH, "-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on"});
    unsetenv("VELNAR_MACHINE");
    for (int i = 0; i < 2; ++i)
        if (had[i]) setenv(vars[i], saved[i].c_str(), 1);
        else unsetenv(vars[i]);
    ASSERT_EQ(r.status, 0) << r.output;

    // The program has ended and QEMU with it: the stick's image is final.
    std::string want = runTool({"sfdisk", "-d", dir.file("disk.img")}).output;
    std::string got = runTool({"sfdisk", "-d", stick}).output;
    auto table = [](std::string s) {
        // The partition lines, without the file's name.
        std::string out;
        for (size_t at = 0; at < s.size();) {
            size_t lf = s.find('\n', at);
            std::string line = s.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
            at = lf == std::string::npos ? s.size() : lf + 1;
            size_t colon = line.find(" : ");
            if (colon != std::string::npos) out += line.substr(colon) + "\n";
        }
        return out;
    };
    EXPECT_EQ(table(got), table(want)) << got;
    std::string fat = part(dir, stick, FAT_START, FAT_SECTORS, "copy_fat.part");
    ToolResult f = runTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(f.status, 0) << f.output;
    ASSERT_EQ(runTool({"mcopy", "-i", fat, "::/BIG.BIN", dir.file("fat_big.out")}).status, 0);
    EXPECT_TRUE(readFile(dir.file("fat_big.out")) == readFile(dir.file("big.bin")));
    std::string ext = part(dir, stick, EXT_START, EXT_SECTORS, "copy_ext.part");
    ToolResult e = runTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(e.status, 0) << e.output;
    ASSERT_EQ(runTool({"debugfs", "-R", "dump /big.bin " + dir.file("ext_big.out"), ext}).status, 0);
    EXPECT_TRUE(readFile(dir.file("ext_big.out")) == readFile(dir.file("big.bin")));
}
