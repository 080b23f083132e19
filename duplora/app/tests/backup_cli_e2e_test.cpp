// duplora-cl creates images on folder volumes and on partitions that no mount
// holds: a compressed, verified disk image with its files in the image folder,
// a second image of the same name refused, a time-stamped name, a partition
// image restored onto a blank partition of another drive, a missing image
// name as an option error; disk, partition and logical-partition images on a
// FAT32 partition whose block lists python's zlib reads back to the source's
// sectors and which restore from there, raw images equal to the source, compression, the page and
// hibernation files of NTFS, and a target without room.
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include "CommandLineChild.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreeFsDisk.h"

using namespace testsupport;
using namespace testsupport::threefs;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommandLineBackup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool :
             {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "fsck.fat", "mtype", "ls"})
            REQUIRE_TOOL(tool);
        ToolResult r = runFixture("mbr-three-fs.sh", {dir.path()});
        ASSERT_EQ(r.status, 0) << r.output;
        setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
        ASSERT_EQ(runTool({"mkdir", "-p", dir.file("vol")}).status, 0);
    }
    void TearDown() override { unsetenv("DUPLORA_DRIVES"); }

    ToolResult cli(const std::string& drives, std::vector<std::string> args) {
        setenv("DUPLORA_DRIVES", drives.c_str(), 1);
        args.insert(args.begin(), DUPLORA_CL_PATH);
        return runTool(args);
    }
    std::string disk() { return dir.file("disk.img"); }
    std::string volume() { return "I=" + dir.file("vol"); }
    std::string folder() { return dir.file("vol/Duplora Images"); }
    std::string log() { return runTool({"sh", "-c", "tail -n 40 " + dir.file("root/logs") + "/*"}).output; }

    // A drive image holding one partition at PART_START of the given type and
    // size, formatted by mkfs.fat with args.
    std::string fatDrive(const std::string& name, u64 sectors, const char* type, std::vector<std::string> args) {
        std::string path = dir.file(name);
        EXPECT_TRUE(makeSparseFile(path, (PART_START + sectors + 2048) * 512));
        std::string table = "label: dos\nstart=" + std::to_string(PART_START) + ", size=" + std::to_string(sectors) +
                            ", type=" + type + "\n";
        EXPECT_EQ(runTool({"sfdisk", "-q", path}, table).status, 0);
        args.insert(args.begin(), "mkfs.fat");
        for (std::string a : {std::string("--offset"), std::to_string(PART_START), path, std::to_string(sectors / 2)})
            args.push_back(a);
        ToolResult mkfs = runTool(args);
        EXPECT_EQ(mkfs.status, 0) << mkfs.output;
        return path;
    }
    // The sectors [start, start + count) of a drive as a file of their own.
    std::string slice(const std::string& drive, u64 start, u64 count, const std::string& name) {
        std::vector<u8> buf(count * 512);
        EXPECT_TRUE(readAt(drive, start * 512, buf.data(), buf.size()));
        EXPECT_TRUE(writeFile(dir.file(name), std::string(buf.begin(), buf.end())));
        return dir.file(name);
    }
    // mtools' view of the partition of a drive made by fatDrive.
    static std::string inPartition(const std::string& drive) { return drive + "@@" + std::to_string(PART_START * 512); }
    // An image folder of that partition copied out by mtools.
    std::string copyImageOut(const std::string& drive, const std::string& image) {
        std::string out = dir.file("out-" + image);
        EXPECT_EQ(runTool({"mkdir", "-p", out}).status, 0);
        ToolResult r = runTool({"mcopy", "-s", "-n", "-i", inPartition(drive), "::/Duplora Images/" + image, out});
        EXPECT_EQ(r.status, 0) << r.output;
        return out + "/" + image;
    }
    // python's reading of an image folder against the source drive (see image-blocks.py).
    static ToolResult imageBlocks(const std::string& folder, const std::string& source,
                                  const std::string& sectors = "") {
        std::vector<std::string> args = {"python3", std::string(DUPLORA_FIXTURES_DIR) + "/image-blocks.py", folder,
                                         source};
        if (!sectors.empty()) args.push_back(sectors);
        return runTool(args);
    }
    // A figure of image-blocks.py's closing line.
    static u64 figure(const std::string& output, const std::string& word) {
        size_t line = output.rfind("\nstreams ");
        if (line == std::string::npos) return ALL_ONES64;
        std::string last = output.substr(line);
        size_t at = last.find(" ", last.find(word + " "));
        return last.find(word + " ") == std::string::npos ? ALL_ONES64 : std::stoull(last.substr(at + 1));
    }
    void expectClean(const std::string& drive, u64 sectors) {
        ToolResult fsck = runTool({"fsck.fat", "-n", slice(drive, PART_START, sectors, "check.part")});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
    }

    // A drive of the fixture's size with an empty partition where its FAT32 lies.
    std::string blankDrive() {
        std::string blank = dir.file("blank.img");
        EXPECT_TRUE(makeSparseFile(blank, u64(readFile(disk()).size())));
        ToolResult table = runTool({"sfdisk", "-q", blank}, "label: dos\nstart=2048, size=69632, type=c\n");
        EXPECT_EQ(table.status, 0) << table.output;
        return blank;
    }
    // The fixture's FAT32 volume and files at its place on drive.
    void expectFixtureFat(const std::string& drive) {
        std::string part = slice(drive, FAT32_START, FAT32_SECTORS, "restored.part");
        ToolResult fsck = runTool({"fsck.fat", "-n", part});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        for (const char* f : {"big.bin", "hello.txt", "sub/mid.bin"}) {
            ToolResult t = runTool({"mtype", "-i", part, std::string("::/") + f});
            EXPECT_TRUE(t.output == readFile(dir.file(std::string("files/") + f))) << f;
        }
    }

    static constexpr u64 PART_START = 2048;
    TempDir dir;
};
}  // namespace

TEST_F(CommandLineBackup, DiskImageIsWrittenOnceAndRefusedTheSecondTime) {
    std::vector<std::string> args = {"-mode:d2i",      "-srcdrv:0",       "-dstvol:I", "-dstimg:backup",
                                     "-timestamp:off", "-compression:on", "-verify:on"};
    ToolResult run = cli(disk() + "," + volume(), args);
    ASSERT_EQ(run.status, 0) << run.output << log();
    EXPECT_TRUE(contains(run.output, "Verify pass: finished\n")) << run.output;
    // to a pipe: progress one a line, and a rate for a copy of under a second
    EXPECT_FALSE(contains(run.output, "\r")) << run.output;
    EXPECT_TRUE(contains(run.output, "\nProgress = 100 % ")) << run.output;
    EXPECT_FALSE(contains(run.output, "Average rate: 0 KB/s")) << run.output;

    ToolResult ls = runTool({"ls", "-a", folder() + "/backup.img"});
    ASSERT_EQ(ls.status, 0) << runTool({"ls", "-laR", dir.file("vol")}).output;
    std::vector<std::string> names;
    for (size_t at = 0; at < ls.output.size();) {
        size_t lf = ls.output.find('\n', at);
        if (lf == std::string::npos) lf = ls.output.size();
        std::string n = ls.output.substr(at, lf - at);
        if (!n.empty() && n != "." && n != "..") names.push_back(n);
        at = lf + 1;
    }
    auto has = [&](const std::function<bool(const std::string&)>& f) {
        for (const std::string& n : names)
            if (f(n)) return true;
        return false;
    };
    auto ends = [](const std::string& n, const std::string& e) {
        return n.size() > e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0;
    };
    EXPECT_TRUE(has([&](const std::string& n) { return ends(n, ".idx"); })) << ls.output;
    // a data file for every index file
    for (const std::string& n : names) {
        if (!ends(n, ".idx")) continue;
        EXPECT_TRUE(has([&](const std::string& m) { return m == n.substr(0, n.size() - 4); })) << n << "\n"
                                                                                               << ls.output;
    }
    // the container carries the image's own name
    EXPECT_TRUE(has([](const std::string& n) { return n == "backup.img"; })) << ls.output;
    EXPECT_TRUE(has([](const std::string& n) { return n == "desktop.ini"; })) << ls.output;

    ToolResult again = cli(disk() + "," + volume(), args);
    EXPECT_NE(again.status, 0) << again.output;
    EXPECT_TRUE(contains(again.output, "Error: an image of that name exists already on the target\n")) << again.output;
    EXPECT_FALSE(contains(again.output, "Starting copy")) << again.output;
}

TEST_F(CommandLineBackup, TimeStampGoesIntoTheName) {
    ToolResult run = cli(disk() + "," + volume(), {"-mode:p2i", "-srcvol:C", "-dstvol:I", "-dstimg:daily.IMG"});
    ASSERT_EQ(run.status, 0) << run.output << log();
    ToolResult ls = runTool({"ls", folder()});
    // daily-YYYYMMDDhhmmss.img
    std::string stamped;
    for (size_t at = ls.output.find("daily-"); at != std::string::npos; at = ls.output.find("daily-", at + 1)) {
        std::string n = ls.output.substr(at, ls.output.find('\n', at) - at);
        if (n.size() == 6 + 14 + 4 && n.compare(20, 4, ".img") == 0 && n.find_first_not_of("0123456789", 6) == 20)
            stamped = n;
    }
    ASSERT_FALSE(stamped.empty()) << ls.output;
    // the summary names it, as the restore takes it
    EXPECT_TRUE(contains(run.output, "\nImage: " + stamped + "\n")) << run.output;
}

// A folder volume whose folder is not there is named before the copy
// starts, as the image's target and as a restore's source.
TEST_F(CommandLineBackup, AMissingFolderVolumeIsNamedBeforeTheCopy) {
    std::string gone = dir.file("gone");
    std::string before = readFile(disk());
    for (std::vector<std::string> args : {std::vector<std::string>{"-mode:d2i", "-srcdrv:0", "-dstvol:I", "-dstimg:x"},
                                          {"-mode:i2d", "-srcvol:I", "-srcimg:x", "-dstdrv:0"}}) {
        SCOPED_TRACE(args[0]);
        ToolResult run = cli(disk() + ",I=" + gone, args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(contains(run.output, "Error: the folder of volume I is missing: " + gone + "\n")) << run.output;
        EXPECT_FALSE(contains(run.output, "Starting copy")) << run.output;
    }
    EXPECT_TRUE(readFile(disk()) == before);
}

TEST_F(CommandLineBackup, PartitionImageRestoresOntoABlankPartitionOfAnotherDrive) {
    ToolResult run = cli(disk() + "," + volume(),
                         {"-mode:p2i", "-srcvol:C", "-dstvol:I", "-dstimg:fat", "-timestamp:off", "-verify:on"});
    ASSERT_EQ(run.status, 0) << run.output << log();

    std::string blank = blankDrive();
    // disk 0 has the volumes C to F; the blank drive's only partition is G
    ToolResult back = cli(disk() + "," + blank + "," + volume(),
                          {"-mode:i2p", "-srcvol:I", "-srcimg:fat.img", "-dstvol:G", "-verify:on"});
    ASSERT_EQ(back.status, 0) << back.output << log();
    expectFixtureFat(blank);
}

TEST_F(CommandLineBackup, AMissingImageNameIsAnOptionError) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-mode:d2i", "-srcdrv:0", "-dstvol:I"},
                                          std::vector<std::string>{"-mode:p2i", "-srcvol:C", "-dstvol:I"}}) {
        ToolResult r = cli(disk() + "," + volume(), args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(contains(r.output, "Error: no target image name given (-dstimg:)\n")) << r.output;
        EXPECT_TRUE(contains(r.output, "Mandatory parameters:")) << r.output;
    }
    ToolResult ls = runTool({"ls", "-A", dir.file("vol")});
    EXPECT_EQ(ls.output, "");
}

// Images on a FAT32 partition of a second drive that no mount holds, written
// by our own FAT driver: mtools lists them, fsck.fat finds the volume clean,
// and python's zlib inflates every block of their lists to the source's
// sector at the stream's start plus the block number. The disk image has its
// boot area and the extended table as streams; the logical partition's
// stream starts where its table entry says.
TEST_F(CommandLineBackup, ImagesOnAnUnmountedFat32PartitionDecodeToTheSource) {
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("mdir");
    constexpr u64 TARGET_SECTORS = 409600;
    std::string target = fatDrive("target.img", TARGET_SECTORS, "c", {"-F", "32"});
    struct Case {
        const char* image;
        std::vector<std::string> source;
        std::vector<std::string> streams;  // lines image-blocks.py must print
    };
    const Case cases[] = {
        {"disk",
         {"-mode:d2i", "-srcdrv:0"},
         {"start 0 blocks 2048 ", "start 2048 ", "start 71680 ", "start 104448 ", "start 137216 blocks 1 ",
          "start 139264 "}},
        {"fat32", {"-mode:p2i", "-srcvol:C"}, {"start 2048 "}},
        {"logical", {"-mode:p2i", "-srcvol:F"}, {"start 139264 "}},
    };
    // disk 0 has the volumes C to F; the target drive's partition is G
    std::string drives = disk() + "," + target;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::string> args = c.source;
        for (std::string a : {"-dstvol:G", "-timestamp:off", "-compression:on", "-verify:on"}) args.push_back(a);
        args.push_back(std::string("-dstimg:") + c.image);
        ToolResult run = cli(drives, args);
        ASSERT_EQ(run.status, 0) << run.output << log();
        EXPECT_TRUE(contains(run.output, "Verify pass: finished\n")) << run.output;

        std::string image = std::string(c.image) + ".img";
        ToolResult dirList = runTool({"mdir", "-i", inPartition(target), "::/Duplora Images/" + image});
        EXPECT_EQ(dirList.status, 0) << dirList.output;
        EXPECT_TRUE(contains(dirList.output, " " + image + "\n")) << dirList.output;
        expectClean(target, TARGET_SECTORS);

        ToolResult blocks = imageBlocks(copyImageOut(target, image), disk());
        ASSERT_EQ(blocks.status, 0) << blocks.output;
        EXPECT_EQ(figure(blocks.output, "mismatches"), 0u) << blocks.output;
        EXPECT_EQ(figure(blocks.output, "incomplete"), 0u) << blocks.output;
        EXPECT_GT(figure(blocks.output, "blocks"), 0u) << blocks.output;
        EXPECT_EQ(figure(blocks.output, "packed"), figure(blocks.output, "blocks")) << blocks.output;
        EXPECT_EQ(figure(blocks.output, "streams"), c.streams.size()) << blocks.output;
        for (const std::string& line : c.streams) EXPECT_TRUE(contains(blocks.output, line)) << line << blocks.output;
    }

    // the name is taken on the partition now, and nothing else is written there
    ToolResult again = cli(drives, {"-mode:d2i", "-srcdrv:0", "-dstvol:G", "-dstimg:disk", "-timestamp:off"});
    EXPECT_EQ(again.status, 6) << again.output;
    EXPECT_TRUE(contains(again.output, "Error: an image of that name exists already on the target\n")) << again.output;
    EXPECT_FALSE(contains(again.output, "Starting copy")) << again.output;
    expectClean(target, TARGET_SECTORS);

    // and the partition image restores from there; the blank drive's partition is H
    std::string blank = blankDrive();
    ToolResult back =
        cli(drives + "," + blank, {"-mode:i2p", "-srcvol:G", "-srcimg:fat32.img", "-dstvol:H", "-verify:on"});
    ASSERT_EQ(back.status, 0) << back.output << log();
    expectFixtureFat(blank);
}

// A raw image holds the source's sectors as they are, in its data file on a
// folder volume and on an unmounted FAT32 partition alike.
TEST_F(CommandLineBackup, RawImageDataIsTheSourceSectors) {
    constexpr u64 TARGET_SECTORS = 409600;
    std::string target = fatDrive("target.img", TARGET_SECTORS, "c", {"-F", "32"});
    std::string drives = disk() + "," + target + "," + volume();
    std::string fat32 = slice(disk(), FAT32_START, FAT32_SECTORS, "source.part");
    struct Case {
        const char* image;
        std::vector<std::string> args;
        std::string expected;
        bool onPartition;
    };
    const Case cases[] = {
        {"rawdisk", {"-mode:d2i", "-srcdrv:0", "-dstvol:I"}, disk(), false},
        {"rawpart", {"-mode:p2i", "-srcvol:C", "-dstvol:G"}, fat32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::string> args = c.args;
        for (std::string a : {"-raw:on", "-timestamp:off", "-verify:on"}) args.push_back(a);
        args.push_back(std::string("-dstimg:") + c.image);
        ToolResult run = cli(drives, args);
        ASSERT_EQ(run.status, 0) << run.output << log();
        std::string data = folder() + "/" + c.image + ".img/data";
        if (c.onPartition) {
            data = copyImageOut(target, std::string(c.image) + ".img") + "/data";
            expectClean(target, TARGET_SECTORS);
        }
        ToolResult same = runTool({"cmp", data, c.expected});
        EXPECT_EQ(same.status, 0) << same.output;
    }
}

// Compression on and off: the same blocks, zlib entries only in the packed
// image, and the packed image takes less room.
TEST_F(CommandLineBackup, CompressedImageIsSmallerThanTheUncompressedOne) {
    REQUIRE_TOOL("python3");
    u64 bytes[2] = {0, 0}, blocks[2] = {0, 0};
    for (int packed = 0; packed < 2; ++packed) {
        std::string image = packed ? "packed" : "plain";
        ToolResult run =
            cli(disk() + "," + volume(), {"-mode:d2i", "-srcdrv:0", "-dstvol:I", "-timestamp:off", "-dstimg:" + image,
                                          packed ? "-compression:on" : "-compression:off"});
        ASSERT_EQ(run.status, 0) << run.output << log();
        std::string at = folder() + "/" + image + ".img";
        ToolResult read = imageBlocks(at, disk());
        ASSERT_EQ(read.status, 0) << read.output;
        blocks[packed] = figure(read.output, "blocks");
        EXPECT_EQ(figure(read.output, "packed"), packed ? blocks[packed] : 0u) << read.output;
        ToolResult du = runTool({"du", "-s", "-b", at});
        ASSERT_EQ(du.status, 0) << du.output;
        bytes[packed] = std::stoull(du.output);
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    EXPECT_LT(bytes[1], bytes[0]);
}

// The page and hibernation files of an NTFS partition, put there by ntfscp:
// with -swapfiles:off none of their clusters is in the image's lists, with
// -swapfiles:on all of them are.
TEST_F(CommandLineBackup, NtfsSwapFilesAreLeftOutUnlessAsked) {
    for (const char* tool : {"python3", "ntfscluster", "ntfsinfo"}) REQUIRE_TOOL(tool);
    constexpr u64 NTFS_START = 104448, NTFS_SECTORS = 32768;
    std::string part = slice(disk(), NTFS_START, NTFS_SECTORS, "ntfs.part");
    std::string swap = dir.file("swap.bin");
    ASSERT_TRUE(writeFile(swap, std::string(600000, 'S')));
    for (const char* name : {"pagefile.sys", "hiberfil.sys"}) {
        ToolResult put = runTool({"ntfscp", "-q", part, swap, name});
        ASSERT_EQ(put.status, 0) << put.output;
    }
    std::string bytes = readFile(part);
    ASSERT_TRUE(writeAt(disk(), NTFS_START * 512, bytes.data(), bytes.size()));

    ToolResult info = runTool({"ntfsinfo", "-m", part});
    size_t at = info.output.find("Cluster Size: ");
    ASSERT_NE(at, std::string::npos) << info.output;
    u64 perCluster = std::stoull(info.output.substr(at + 14)) / 512;
    std::set<u64> swapSectors;
    for (const char* name : {"/pagefile.sys", "/hiberfil.sys"}) {
        ToolResult runs = runTool({"ntfscluster", "-F", name, part});
        ASSERT_EQ(runs.status, 0) << runs.output;
        // "VCN LCN Length" rows of the data attribute
        std::istringstream in(runs.output.substr(runs.output.find("Length")));
        std::string skip;
        in >> skip;
        u64 vcn, lcn, length;
        while (in >> vcn >> lcn >> length)
            for (u64 s = 0; s < length * perCluster; ++s) swapSectors.insert(NTFS_START + lcn * perCluster + s);
    }
    ASSERT_GE(swapSectors.size(), 2 * 600000 / 512u);

    for (bool include : {false, true}) {
        SCOPED_TRACE(include ? "swap files on" : "swap files off");
        std::string image = include ? "withswap" : "noswap";
        ToolResult run =
            cli(disk() + "," + volume(), {"-mode:p2i", "-srcvol:E", "-dstvol:I", "-timestamp:off", "-dstimg:" + image,
                                          include ? "-swapfiles:on" : "-swapfiles:off"});
        ASSERT_EQ(run.status, 0) << run.output << log();
        std::string listed = dir.file(image + ".sectors");
        ToolResult read = imageBlocks(folder() + "/" + image + ".img", disk(), listed);
        ASSERT_EQ(read.status, 0) << read.output;
        std::istringstream in(readFile(listed));
        u64 found = 0;
        for (u64 s; in >> s;) found += swapSectors.count(s);
        EXPECT_EQ(found, include ? swapSectors.size() : 0u);
    }
}

// An ext4 partition is no image target: our drivers write FAT and NTFS only,
// and nothing is written on it.
TEST_F(CommandLineBackup, APartitionWithoutFatOrNtfsIsNoImageTarget) {
    REQUIRE_TOOL("e2fsck");
    std::string target = fatDrive("target.img", 69632, "c", {"-F", "32"});
    ToolResult run =
        cli(disk() + "," + target, {"-mode:p2i", "-srcvol:G", "-dstvol:D", "-dstimg:onext", "-timestamp:off"});
    EXPECT_EQ(run.status, 4) << run.output << log();
    EXPECT_TRUE(contains(run.output, "Error code: 0x80001004\n")) << run.output;
    ToolResult fsck = runTool({"e2fsck", "-f", "-n", slice(disk(), 71680, 32768, "ext4.part")});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    ToolResult ls = runTool({"debugfs", "-R", "ls /", dir.file("ext4.part")});
    EXPECT_FALSE(contains(ls.output, "Duplora")) << ls.output;
}

// A target too small for the image: reported with its own words and the
// copy status, written until it filled, and the volume clean.
TEST_F(CommandLineBackup, ATargetWithoutRoomIsReportedAndLeftClean) {
    REQUIRE_TOOL("mdir");
    constexpr u64 TARGET_SECTORS = 16384;
    std::string target = fatDrive("tiny.img", TARGET_SECTORS, "6", {});
    ToolResult run =
        cli(disk() + "," + target, {"-mode:d2i", "-srcdrv:0", "-dstvol:G", "-dstimg:toolarge", "-timestamp:off"});
    EXPECT_EQ(run.status, 4) << run.output << log();
    EXPECT_TRUE(contains(run.output, "Error: not enough free space on the target for the image\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "Copy pass: NOT complete\n")) << run.output;
    expectClean(target, TARGET_SECTORS);
    // the target was written until it filled: the image folder stands
    ToolResult root = runTool({"mdir", "-a", "-b", "-i", inPartition(target), "::/"});
    EXPECT_TRUE(contains(root.output, "Duplora")) << root.output;
}

// A source drive with unreadable sectors inside a file: the backup says so
// (status 4 and its read errors), and so does its image (the container's
// comment); the image is complete and restores, every
// readable sector of the file comes back and the unreadable ones as zeros,
// under a table sfdisk reads, with a volume fsck finds clean.
TEST_F(CommandLineBackup, ASourceWithUnreadableSectorsGivesAnImageThatRestores) {
    std::string source = readFile(disk());
    std::string big = readFile(dir.file("files/big.bin"));
    size_t at = source.find(big.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(at % 512, 0u);
    const u64 first = at / 512;
    const std::set<u64> bad = {first + 3, first + 4, first + 40};
    std::string out = dir.file("backup.out");
    setenv("DUPLORA_DRIVES", (disk() + "," + volume()).c_str(), 1);
    static std::set<u64> unreadable;
    unreadable = bad;
    pid_t child = clichild::start(out, {"-mode:d2i", "-srcdrv:0", "-dstvol:I", "-dstimg:bad", "-timestamp:off"},
                                  [](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
                                      if (number != 0) return drive;
                                      Ref<FaultBlockDev> faulty = FaultBlockDev::create(drive);
                                      for (u64 lba : unreadable) faulty->failRead(lba);
                                      return faulty;
                                  });
    ASSERT_GE(child, 0);
    int status = clichild::wait(child);
    std::string text = readFile(out);
    EXPECT_EQ(status, 4) << text;
    EXPECT_TRUE(contains(text, "Read errors: 3\n")) << text;
    // the container's comment says so
    EXPECT_TRUE(contains(readFile(folder() + "/bad.img/bad.img"), "Read errors: 3 sectors stored as zeros"));

    std::string target = dir.file("target.img");
    ASSERT_TRUE(makeSparseFile(target, u64(source.size())));
    ToolResult restore = cli(target + "," + volume(), {"-mode:i2d", "-srcvol:I", "-srcimg:bad.img", "-dstdrv:0"});
    EXPECT_EQ(restore.status, 0) << restore.output << log();
    // the table made anew: every partition of the source, the first one where it was
    ToolResult after = runTool({"sfdisk", "-d", target});
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_TRUE(contains(after.output, " : start=        2048, size=       69632, type=c\n")) << after.output;
    size_t entries = 0;
    for (size_t p = after.output.find(" : start="); p != std::string::npos; p = after.output.find(" : start=", p + 1))
        ++entries;
    EXPECT_EQ(entries, 5u) << after.output;
    expectClean(target, FAT32_SECTORS);
    // mtools reads the file back: the source's bytes, zeros where it could not be read
    std::string expected = big;
    for (u64 b : bad) expected.replace((b - first) * 512, 512, std::string(512, '\0'));
    std::string part = slice(target, FAT32_START, FAT32_SECTORS, "restored.part");
    EXPECT_TRUE(runTool({"mtype", "-i", part, "::/big.bin"}).output == expected);
    EXPECT_TRUE(runTool({"mtype", "-i", part, "::/sub/mid.bin"}).output == readFile(dir.file("files/sub/mid.bin")));
}

// An image name beyond ASCII, with a blank, on a FAT partition no mount
// holds: its long name is the proper UTF-16 one (mtools lists it as the user
// wrote it), and the name as the user gave it finds the image again.
TEST_F(CommandLineBackup, ImageNamesOnFatKeepTheirLettersAndAreFoundAgain) {
    REQUIRE_TOOL("mdir");
    constexpr u64 TARGET_SECTORS = 131072;
    std::string target = fatDrive("target.img", TARGET_SECTORS, "c", {"-F", "32"});
    const std::string name = "B\xC3\xBCro K\xC3\xB6pie \xE2\x82\xAC";  // "Büro Köpie €"
    ToolResult run =
        cli(disk() + "," + target, {"-mode:p2i", "-srcvol:F", "-dstvol:G", "-timestamp:off", "-dstimg:" + name});
    ASSERT_EQ(run.status, 0) << run.output << log();
    setenv("LC_ALL", "C.UTF-8", 1);
    ToolResult list = runTool({"mdir", "-b", "-i", inPartition(target), "::/Duplora Images"});
    unsetenv("LC_ALL");
    EXPECT_TRUE(contains(list.output, "B\xC3\xBCro_K\xC3\xB6pie_\xE2\x82\xAC.img")) << list.output;
    expectClean(target, TARGET_SECTORS);
    // restored by the name as given, blanks and all, onto a blank partition (H)
    std::string blank = blankDrive();
    ToolResult back = cli(disk() + "," + target + "," + blank,
                          {"-mode:i2p", "-srcvol:G", "-srcimg:" + name, "-dstvol:H", "-verify:on"});
    EXPECT_EQ(back.status, 0) << back.output << log();
    EXPECT_FALSE(contains(back.output, "not found")) << back.output;
}
