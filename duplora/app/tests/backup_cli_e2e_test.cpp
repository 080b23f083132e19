// duplora-cl creates images on a folder volume: a compressed, verified disk
// image with its files in the image folder, a second image of the same name
// refused, a time-stamped name, a partition image restored onto a blank
// partition of another drive, and a missing image name as an option error.
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
constexpr u64 FAT32_START = 2048, FAT32_SECTORS = 69632;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommandLineBackup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "fsck.fat", "mtype",
                                 "ls"})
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

    TempDir dir;
};
}  // namespace

TEST_F(CommandLineBackup, DiskImageIsWrittenOnceAndRefusedTheSecondTime) {
    std::vector<std::string> args = {"-mode:d2i",      "-srcdrv:0",        "-dstvol:I",  "-dstimg:backup",
                                     "-timestamp:off", "-compression:on", "-verify:on"};
    ToolResult run = cli(disk() + "," + volume(), args);
    ASSERT_EQ(run.status, 0) << run.output << log();
    EXPECT_TRUE(contains(run.output, "Verify pass: complete\n")) << run.output;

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
        EXPECT_TRUE(has([&](const std::string& m) { return m == n.substr(0, n.size() - 4); })) << n << "\n" << ls.output;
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
    bool stamped = false;
    for (size_t at = ls.output.find("daily-"); at != std::string::npos; at = ls.output.find("daily-", at + 1)) {
        std::string n = ls.output.substr(at, ls.output.find('\n', at) - at);
        stamped = stamped || (n.size() == 6 + 14 + 4 && n.compare(20, 4, ".img") == 0 &&
                              n.find_first_not_of("0123456789", 6) == 20);
    }
    EXPECT_TRUE(stamped) << ls.output;
}

TEST_F(CommandLineBackup, PartitionImageRestoresOntoABlankPartitionOfAnotherDrive) {
    ToolResult run = cli(disk() + "," + volume(), {"-mode:p2i", "-srcvol:C", "-dstvol:I", "-dstimg:fat",
                                                   "-timestamp:off", "-verify:on"});
    ASSERT_EQ(run.status, 0) << run.output << log();

    std::string blank = dir.file("blank.img");
    ASSERT_TRUE(makeSparseFile(blank, u64(readFile(disk()).size())));
    ToolResult table = runTool({"sh", "-c",
                                "printf 'label: dos\\nstart=2048, size=69632, type=c\\n' | sfdisk -q " + blank});
    ASSERT_EQ(table.status, 0) << table.output;
    // disk 0 has the volumes C to F; the blank drive's only partition is G
    ToolResult back = cli(disk() + "," + blank + "," + volume(),
                          {"-mode:i2p", "-srcvol:I", "-srcimg:fat.img", "-dstvol:G", "-verify:on"});
    ASSERT_EQ(back.status, 0) << back.output << log();

    std::string part = dir.file("restored.part");
    std::vector<u8> buf(FAT32_SECTORS * 512);
    ASSERT_TRUE(readAt(blank, FAT32_START * 512, buf.data(), buf.size()));
    ASSERT_TRUE(writeFile(part, std::string(buf.begin(), buf.end())));
    ToolResult fsck = runTool({"fsck.fat", "-n", part});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    for (const char* f : {"big.bin", "hello.txt", "sub/mid.bin"}) {
        ToolResult t = runTool({"mtype", "-i", part, std::string("::/") + f});
        EXPECT_TRUE(t.output == readFile(dir.file(std::string("files/") + f))) << f;
    }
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
