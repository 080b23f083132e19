// duplora-cl on fixture disks: drive and partition copies with verification,
// the summary, the exit statuses, refused overlaps (images too), a volume
// held by another process, and Ctrl-C during a copy.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "duplora/cli/CommandLineRunner.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/system/Thd.h"
#include "platform/windiskadmin/HostDrives.h"
#include "tests/support/SlowSource.h"
#include "tests/support/TestSupport.h"
#include "CommandLineChild.h"
#include "tests/support/ThreeFsDisk.h"

using namespace testsupport;
using namespace testsupport::threefs;

namespace {

class CommandLineCopy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disk.make({});
        dir = disk.dir;
    }
    static void TearDownTestSuite() { disk.drop(); }
    void SetUp() override {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs", "ntfscp", "mcopy", "fsck.fat", "e2fsck",
                                 "ntfsfix", "debugfs", "cmp"})
            REQUIRE_TOOL(tool);
        ASSERT_TRUE(disk.ok) << disk.log;
        setenv("VELNAR_ROOT", dir->file("root").c_str(), 1);
    }
    void TearDown() override { unsetenv("DUPLORA_DRIVES"); }

    static std::string src() { return dir->file("disk.img"); }

    static ToolResult cli(const std::string& drives, std::vector<std::string> args) {
        setenv("DUPLORA_DRIVES", drives.c_str(), 1);
        args.insert(args.begin(), DUPLORA_CL_PATH);
        return runTool(args);
    }

    static std::string extract(const std::string& img, u64 start, u64 sectors, const std::string& name) {
        return extractSectors(*dir, img, start, sectors, name);
    }

    // The file systems of a copied disk check clean and hold the fixture's files.
    static void checkFileSystems(const std::string& img) {
        std::string fat = extract(img, FAT32_START, PART_SECTORS[0], "chk_fat.part");
        ToolResult f = runTool({"fsck.fat", "-n", fat});
        EXPECT_EQ(f.status, 0) << f.output;
        std::string ext = extract(img, EXT_START, PART_SECTORS[1], "chk_ext.part");
        ToolResult e = runTool({"e2fsck", "-fn", ext});
        EXPECT_EQ(e.status, 0) << e.output;
        std::string out = dir->file("chk.out");
        ASSERT_EQ(runTool({"debugfs", "-R", "dump /big.bin " + out, ext}).status, 0);
        EXPECT_TRUE(readFile(out) == readFile(dir->file("files/big.bin")));
        std::string ntfs = extract(img, NTFS_START, PART_SECTORS[2], "chk_ntfs.part");
        ToolResult n = runTool({"ntfsfix", "-n", ntfs});
        EXPECT_EQ(n.status, 0) << n.output;
        std::string logical = extract(img, LOGICAL_START, PART_SECTORS[3], "chk_log.part");
        EXPECT_EQ(runTool({"fsck.fat", "-n", logical}).status, 0);
    }

    static std::string labelId(const std::string& img) {
        std::string l = layout(img);
        size_t at = l.find("label-id: ");
        return at == std::string::npos ? "" : l.substr(at + 10, l.find('\n', at) - at - 10);
    }
    static std::string withoutLabelId(std::string l) {
        size_t at = l.find("label-id: ");
        if (at != std::string::npos) l.erase(at, l.find('\n', at) - at + 1);
        return l;
    }
    static std::string layout(const std::string& img) {
        ToolResult r = runTool({"sfdisk", "-d", img});
        std::string out;
        // Without the lines that name the file or the disk's size.
        size_t at = 0;
        while (at < r.output.size()) {
            size_t lf = r.output.find('\n', at);
            std::string line = r.output.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
            at = lf == std::string::npos ? r.output.size() : lf + 1;
            if (line.rfind("device:", 0) == 0 || line.rfind("last-lba:", 0) == 0) continue;
            size_t colon = line.find(" : ");
            out += (colon == std::string::npos ? line : line.substr(colon)) + "\n";
        }
        return out;
    }

    static FixtureDisk disk;
    static TempDir* dir;
};

FixtureDisk CommandLineCopy::disk;
TempDir* CommandLineCopy::dir = nullptr;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}

TEST_F(CommandLineCopy, DriveToSameSizeAndLargerDriveWithVerify) {
    struct Case {
        const char* name;
        u64 sectors;
        bool freeSpace;
    } cases[] = {{"same.img", DISK_SECTORS, true}, {"larger.img", DISK_SECTORS + 65536, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tgt = dir->file(c.name);
        ASSERT_TRUE(makeSparseFile(tgt, c.sectors * 512));
        std::vector<std::string> args = {"-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on"};
        if (c.freeSpace) args.push_back("-freespace:on");
        ToolResult r = cli(src() + "," + tgt, args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "Read errors: 0\n")) << r.output;
        EXPECT_TRUE(contains(r.output, "Write errors: 0\n"));
        EXPECT_TRUE(contains(r.output, "Verify errors: 0\n"));
        EXPECT_TRUE(contains(r.output, "Copy pass: complete\n"));
        EXPECT_TRUE(contains(r.output, "Verify pass: finished\n"));
        EXPECT_FALSE(contains(r.output, "Error code"));
        size_t at = r.output.find("Sectors written: ");
        ASSERT_NE(at, std::string::npos);
        u64 written = std::strtoull(r.output.c_str() + at + 17, nullptr, 10);
        if (c.freeSpace) {
            // Every sector, gaps included: the copy is the source but for
            // the new disk signature (bytes 441 to 444 in cmp's count).
            EXPECT_EQ(written, DISK_SECTORS);
            ToolResult diff = runTool({"cmp", "-l", src(), tgt});
            EXPECT_EQ(diff.status, 1);
            for (size_t at = 0; at < diff.output.size();) {
                u64 byte = std::strtoull(diff.output.c_str() + at, nullptr, 10);
                EXPECT_TRUE(byte >= 441 && byte <= 444) << diff.output;
                size_t end = diff.output.find('\n', at);
                at = end == std::string::npos ? diff.output.size() : end + 1;
            }
        } else {
            EXPECT_GT(written, 0u);
            EXPECT_LT(written, DISK_SECTORS);
        }
        // The source layout on the target (a larger target keeps it for now),
        // under a disk identifier of its own.
        EXPECT_EQ(withoutLabelId(layout(tgt)), withoutLabelId(layout(src())));
        EXPECT_NE(labelId(tgt), labelId(src()));
        checkFileSystems(tgt);
        std::remove(tgt.c_str());
    }
}

TEST_F(CommandLineCopy, PartitionToPartitionWithVerify) {
    std::string tgt = dir->file("p2p.img");
    ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
    // The same table on an empty disk: volumes C: to F: on the source, G: to J: on the target.
    ToolResult dump = runTool({"sfdisk", "-d", src()});
    ASSERT_EQ(runTool({"sfdisk", "-q", tgt}, dump.output).status, 0);
    struct Case {
        const char* from;
        const char* to;
        u64 start, sectors;
        const char* check;
    } cases[] = {{"-srcvol:D", "-dstvol:h", EXT_START, PART_SECTORS[1], "ext"},
                 {"-srcvol:F", "-dstvol:J", LOGICAL_START, PART_SECTORS[3], "fat"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        ToolResult r = cli(src() + "," + tgt, {"-mode:p2p", c.from, c.to, "-verify:on"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "Verify errors: 0\n")) << r.output;
        EXPECT_TRUE(contains(r.output, "Verify pass: finished\n"));
        // sound volumes are copied lean and the summary has nothing to explain
        EXPECT_FALSE(contains(r.output, "Copied every sector")) << r.output;
        std::string part = extract(tgt, c.start, c.sectors, std::string("p2p_") + c.check + ".part");
        if (std::string(c.check) == "ext") {
            ToolResult e = runTool({"e2fsck", "-fn", part});
            EXPECT_EQ(e.status, 0) << e.output;
            std::string out = dir->file("p2p.out");
            ASSERT_EQ(runTool({"debugfs", "-R", "dump /sub/mid.bin " + out, part}).status, 0);
            EXPECT_TRUE(readFile(out) == readFile(dir->file("files/sub/mid.bin")));
        } else {
            EXPECT_EQ(runTool({"fsck.fat", "-n", part}).status, 0);
            std::string out = dir->file("p2p.out");
            ASSERT_EQ(runTool({"mcopy", "-n", "-i", part, "::/mid.bin", out}).status, 0);
            EXPECT_TRUE(readFile(out) == readFile(dir->file("files/sub/mid.bin")));
        }
    }
    // Nothing else of the target was written: the FAT32 and NTFS volumes stay empty.
    std::vector<u8> boot(512, 0xFF);
    ASSERT_TRUE(readAt(tgt, FAT32_START * 512, boot.data(), 512));
    EXPECT_EQ(boot, std::vector<u8>(512, 0));
    ASSERT_TRUE(readAt(tgt, NTFS_START * 512, boot.data(), 512));
    EXPECT_EQ(boot, std::vector<u8>(512, 0));
    // Two partitions of one drive may be copied onto each other.
    ToolResult same = cli(tgt, {"-mode:p2p", "-srcvol:D", "-dstvol:F"});
    EXPECT_EQ(same.status, 0) << same.output;
    std::remove(tgt.c_str());
}

TEST_F(CommandLineCopy, AJournalThatNeedsRecoveryIsCopiedWholeAndTheSummarySaysSo) {
    // The fixture with its ext4 volume (D:) marked as having a journal to replay.
    std::string rec = dir->file("recovery.img");
    ASSERT_EQ(runTool({"cp", "--sparse=always", src(), rec}).status, 0);
    std::string ext = extract(rec, EXT_START, PART_SECTORS[1], "recovery_ext.part");
    ASSERT_EQ(runTool({"debugfs", "-w", "-R", "feature needs_recovery", ext}).status, 0);
    std::string marked = readFile(ext);
    ASSERT_EQ(marked.size(), PART_SECTORS[1] * 512);
    ASSERT_TRUE(writeAt(rec, EXT_START * 512, marked.data(), marked.size()));
    const std::string line = "Copied every sector: FIXEXT (Ext4): ext3/4 journal needs recovery\n";

    std::string tgt = dir->file("recovery_p2p.img");
    ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
    ASSERT_EQ(runTool({"sfdisk", "-q", tgt}, runTool({"sfdisk", "-d", src()}).output).status, 0);
    ToolResult r = cli(rec + "," + tgt, {"-mode:p2p", "-srcvol:D", "-dstvol:H"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, line)) << r.output;
    // every sector, the free ones with their random bytes included
    EXPECT_TRUE(readFile(extract(tgt, EXT_START, PART_SECTORS[1], "recovery_copy.part")) == marked);

    // An image of the volume on the FAT32 volume of the same drive says the same.
    ToolResult image = cli(rec, {"-mode:p2i", "-srcvol:D", "-dstvol:C", "-dstimg:journal", "-timestamp:off"});
    EXPECT_EQ(image.status, 0) << image.output;
    EXPECT_TRUE(contains(image.output, line)) << image.output;
    // and a drive copy names that volume alone
    ToolResult drive = cli(rec + "," + tgt, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"});
    EXPECT_EQ(drive.status, 0) << drive.output;
    size_t first = drive.output.find("Copied every sector");
    EXPECT_NE(first, std::string::npos) << drive.output;
    EXPECT_EQ(drive.output.find("Copied every sector", first + 1), std::string::npos) << drive.output;
    EXPECT_TRUE(contains(drive.output, line));
    std::remove(tgt.c_str());
    std::remove(rec.c_str());
}

TEST_F(CommandLineCopy, OverlapsAreRefusedBeforeAnythingIsWritten) {
    std::string before = readFile(src());
    struct Case {
        const char* what;
        std::string drives;
        std::vector<std::string> args;
    } cases[] = {
        {"same drive", src(), {"-mode:d2d", "-srcdrv:0", "-dstdrv:0"}},
        {"same file twice", src() + "," + src(), {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"}},
        {"target partition on the source drive", src(), {"-mode:d2p", "-srcdrv:0", "-dstvol:D"}},
        {"target drive holds the source", src(), {"-mode:p2d", "-srcvol:E", "-dstdrv:0"}},
        {"same partition", src(), {"-mode:p2p", "-srcvol:C", "-dstvol:c"}},
        {"same partition through two entries", src() + "," + src(), {"-mode:p2p", "-srcvol:D", "-dstvol:H"}},
        {"image onto a volume of the source drive", src(), {"-mode:d2i", "-srcdrv:0", "-dstvol:D", "-dstimg:x"}},
        {"image of a volume onto itself", src(), {"-mode:p2i", "-srcvol:C", "-dstvol:C", "-dstimg:x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = cli(c.drives, c.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(contains(r.output, "Error: source and target overlap\n")) << r.output;
        EXPECT_FALSE(contains(r.output, "Starting copy"));
    }
    EXPECT_TRUE(readFile(src()) == before);
}

// A target too small for the copy is refused before the first write: its
// table, boot code and disk signature stay, byte for byte.
TEST_F(CommandLineCopy, ATargetTooSmallKeepsEverySector) {
    std::string tgt = dir->file("small.img");
    ASSERT_TRUE(makeSparseFile(tgt, 16ull << 20));
    ASSERT_EQ(
        runTool({"sfdisk", "-q", tgt}, "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=8192, type=83\n").status, 0);
    std::string before = readFile(tgt);
    // what the target would need, in whole MB as the summary rounds them
    auto mb = [](u64 sectors) { return std::to_string((sectors + 2047) * 512 / 1048576); };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        u64 needed;  // sectors: the end of the last partition, or the volume
    } cases[] = {
        {"drive onto a smaller drive", {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"}, LOGICAL_START + LOGICAL_SECTORS},
        {"volume onto a smaller drive", {"-mode:p2d", "-srcvol:C", "-dstdrv:1"}, FAT32_SECTORS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = cli(src() + "," + tgt, c.args);
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_TRUE(contains(r.output, "Error code: 0x80001004\nError: the target is too small: it needs " +
                                           mb(c.needed) + " MB and has 16 MB\n"))
            << r.output;
        EXPECT_TRUE(contains(r.output, "Copy pass: NOT complete\n")) << r.output;
        EXPECT_TRUE(contains(r.output, "Sectors written: 0\n")) << r.output;
        EXPECT_TRUE(readFile(tgt) == before);
        EXPECT_EQ(labelId(tgt), "0x1234abcd");
    }
    std::remove(tgt.c_str());
}

TEST_F(CommandLineCopy, ExitStatusesOfUsageAndResolutionErrors) {
    ToolResult none = cli(src(), {});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.output, "Error: no mode given (-mode:)\n"));
    EXPECT_TRUE(contains(none.output, "Mandatory parameters:"));
    ToolResult help = cli(src(), {"-help"});
    EXPECT_EQ(help.status, 0);
    // numbers and letters out of range are option errors, never another drive or volume
    std::string before = readFile(src());
    std::string tgt = dir->file("range.img");
    ASSERT_TRUE(makeSparseFile(tgt, 1 << 20));
    std::string longName(240, 'n');
    struct Range {
        std::vector<std::string> args;
        const char* error;
    } ranges[] = {
        {{"-mode:d2d", "-srcdrv:1", "-dstdrv:2"}, "Error: not a drive number: -dstdrv:\n"},
        {{"-mode:d2d", "-srcdrv:1", "-dstdrv:4294967296"}, "Error: not a drive number: -DSTDRV:\n"},
        {{"-mode:d2d", "-srcdrv:4294967297", "-dstdrv:1"}, "Error: not a drive number: -SRCDRV:\n"},
        {{"-mode:p2p", "-srcvol:CE", "-dstvol:D"}, "Error: not a volume letter: -srcvol:CE\n"},
        {{"-mode:p2p", "-srcvol:C", "-dstvol: DE "}, "Error: not a volume letter: -dstvol: DE \n"},
        {{"-mode:d2i", "-srcdrv:0", "-dstvol:D", "-dstimg:" + longName}, "Error: image name too long: -dstimg:\n"},
        {{"-mode:i2d", "-srcvol:D", "-srcimg:" + longName + longName, "-dstdrv:1"},
         "Error: image name too long: -srcimg:\n"},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.args.back());
        ToolResult run = cli(tgt + "," + src(), r.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, r.error)) << run.output;
        EXPECT_FALSE(contains(run.output, "Starting copy"));
    }
    EXPECT_TRUE(readFile(src()) == before);
    std::remove(tgt.c_str());
    // blanks around a value are no part of it, for every option
    ToolResult blanks = cli(src(), {"-mode: p2p ", "-srcvol: C ", "-dstvol:  c", "-verify: off "});
    EXPECT_EQ(blanks.status, 2) << blanks.output;
    EXPECT_TRUE(contains(blanks.output, "Error: source and target overlap\n")) << blanks.output;
    ToolResult noVolume = cli(src(), {"-mode:p2p", "-srcvol:Q", "-dstvol:D"});
    EXPECT_EQ(noVolume.status, 2);
    EXPECT_TRUE(contains(noVolume.output, "Error: source drive or volume not found\n"));
}

TEST_F(CommandLineCopy, AVolumeHeldByAnotherProgramIsNotTouched) {
    std::string tgt = dir->file("held.img");
    ASSERT_EQ(runTool({"cp", src(), tgt}).status, 0);
    ASSERT_TRUE(writeAt(tgt, EXT_START * 512 + 4096, "marker", 6));
    std::string before = readFile(tgt);
    // Another program holding the whole image with an open-file-description lock.
    pid_t holder = clichild::holdWholeFile(tgt);
    ASSERT_GT(holder, 0);
    ToolResult r = cli(src() + "," + tgt, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on"});
    clichild::end(holder);
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: target volumes in use, could not be locked:\nG:, H:, I:, J:\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "Starting copy"));
    EXPECT_TRUE(readFile(tgt) == before);
    // Once the other program has let go, the same copy goes through.
    ToolResult again = cli(src() + "," + tgt, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"});
    EXPECT_EQ(again.status, 0) << again.output;
    std::remove(tgt.c_str());
}

// A blank drive has no volumes to lock: it is locked as a whole, so that a
// second copy onto it is refused and told which drive is in use.
TEST_F(CommandLineCopy, ADriveWithoutVolumesIsLockedAsAWhole) {
    std::string tgt = dir->file("blank.img");
    ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
    pid_t holder = clichild::holdWholeFile(tgt);
    ASSERT_GT(holder, 0);
    ToolResult r = cli(src() + "," + tgt, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"});
    clichild::end(holder);
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: target volumes in use, could not be locked:\ndrive 1 (" + tgt + ")\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "Starting copy"));
    EXPECT_EQ(runTool({"cmp", "-n", std::to_string(DISK_SECTORS * 512), tgt, "/dev/zero"}).status, 0);
    std::remove(tgt.c_str());
}

// An entry of the drive list that is no image file nor block device is named
// at once and is no drive; opening it never waits (a FIFO without a writer
// would block a plain open).
TEST_F(CommandLineCopy, EntriesThatAreNoDrivesAreRefusedAtOnce) {
    std::string fifo = dir->file("fifo"), folder = dir->file("folder"), tiny = dir->file("tiny.img");
    ASSERT_EQ(runTool({"mkfifo", fifo}).status, 0);
    ASSERT_EQ(runTool({"mkdir", "-p", folder}).status, 0);
    ASSERT_TRUE(writeFile(tiny, std::string(511, 'x')));
    for (const std::string& entry : {fifo, folder, std::string("/dev/null"), tiny}) {
        SCOPED_TRACE(entry);
        setenv("DUPLORA_DRIVES", (src() + "," + entry).c_str(), 1);
        ToolResult r = runTool({"timeout", "60", DUPLORA_CL_PATH, "-mode:d2d", "-srcdrv:0", "-dstdrv:1"});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(
            contains(r.output, "Error: not a drive (neither an image file nor a block device): " + entry + "\n"))
            << r.output;
        EXPECT_TRUE(contains(r.output, "Error: target drive or volume not found\n")) << r.output;
    }
    EXPECT_EQ(readFile(tiny), std::string(511, 'x'));
    std::remove(fifo.c_str());
    std::remove(tiny.c_str());
}

// Run by a user without write permission: a source that may only be read is
// used read-only (not reported in use), a target that cannot be written is
// refused with its own words before anything is copied.
TEST_F(CommandLineCopy, AReadOnlySourceIsUsedAndAnUnwritableTargetRefused) {
    if (geteuid() != 0 || !haveTool("setpriv")) GTEST_SKIP() << "needs root to run as another user";
    TempDir own;
    chmod(own.path().c_str(), 0755);
    std::string ro = own.file("ro.img"), rw = own.file("rw.img"), root = own.file("root");
    ASSERT_EQ(runTool({"cp", src(), ro}).status, 0);
    ASSERT_TRUE(makeSparseFile(rw, DISK_SECTORS * 512));
    ASSERT_EQ(runTool({"mkdir", "-p", root}).status, 0);
    chmod(ro.c_str(), 0444);
    chmod(root.c_str(), 0777);
    auto asNobody = [&](const std::string& drives, std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "VELNAR_ROOT=" + root, "DUPLORA_DRIVES=" + drives, "setpriv", "--reuid=65534",
                                   "--regid=65534", "--clear-groups", DUPLORA_CL_PATH});
        return runTool(args);
    };
    struct Case {
        const char* what;
        mode_t target;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"target not writable", 0644, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"}, 2},
        {"drive from a read-only image", 0666, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"}, 0},
        {"volume from a read-only image", 0666, {"-mode:p2p", "-srcvol:D", "-dstvol:H"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chmod(rw.c_str(), c.target);
        std::string before = readFile(rw);
        ToolResult r = asNobody(ro + "," + rw, c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_FALSE(contains(r.output, "in use")) << r.output;
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.output, "Error: target cannot be written: " + rw + "\n")) << r.output;
            EXPECT_FALSE(contains(r.output, "Starting copy"));
            EXPECT_TRUE(readFile(rw) == before);
        }
    }
    checkFileSystems(rw);
}

// A loop device of the host over a partition of an image file: while it is
// mounted, or held by another program, neither that partition nor the drive
// is written; once it is free, the copy goes through.
TEST_F(CommandLineCopy, APartitionALoopDeviceMapsIsInUseWhileMountedOrHeld) {
    if (geteuid() != 0 || !haveTool("losetup")) GTEST_SKIP() << "loop devices need root and losetup";
    std::string tgt = dir->file("looped.img"), mnt = dir->file("mnt");
    ASSERT_EQ(runTool({"cp", src(), tgt}).status, 0);
    ASSERT_EQ(runTool({"mkdir", "-p", mnt}).status, 0);
    ToolResult setup = runTool({"losetup", "-f", "--show", "-o", std::to_string(EXT_START * 512), "--sizelimit",
                                std::to_string(PART_SECTORS[1] * 512), tgt});
    if (setup.status != 0) GTEST_SKIP() << "no loop device: " << setup.output;
    std::string loop = setup.output.substr(0, setup.output.find('\n'));
    bool mounted = runTool({"mount", "-o", "ro", loop, mnt}).status == 0;
    pid_t holder = -1;
    if (!mounted) {
        // where nothing can be mounted, another program holds the device; it
        // says so once it does
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        if (holder == 0) {
            int fd = open(loop.c_str(), O_RDONLY | O_EXCL);
            if (fd < 0) _exit(3);
            if (write(ready[1], "y", 1) != 1) _exit(3);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char held = 0;
        bool holds = read(ready[0], &held, 1) == 1;
        close(ready[0]);
        if (!holds) {
            clichild::end(holder);
            runTool({"losetup", "-d", loop});
        }
        ASSERT_TRUE(holds) << "the other program could not hold " << loop;
    }
    std::string before = readFile(tgt);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"that partition", {"-mode:p2p", "-srcvol:D", "-dstvol:H"}},
        {"the drive", {"-mode:d2d", "-srcdrv:0", "-dstdrv:1"}},
    };
    std::vector<ToolResult> runs;
    for (const Case& c : cases) runs.push_back(cli(src() + "," + tgt, c.args));
    ToolResult otherPartition = cli(src() + "," + tgt, {"-mode:p2p", "-srcvol:F", "-dstvol:J"});
    if (mounted) runTool({"umount", mnt});
    if (holder > 0) clichild::end(holder);
    runTool({"losetup", "-d", loop});
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(runs[i].status, 3) << runs[i].output;
        EXPECT_TRUE(contains(runs[i].output, "could not be locked:\n")) << runs[i].output;
        EXPECT_TRUE(contains(runs[i].output, "H:")) << runs[i].output;
        EXPECT_FALSE(contains(runs[i].output, "Starting copy"));
    }
    // the partition the loop device does not map was free all along
    EXPECT_EQ(otherPartition.status, 0) << otherPartition.output;
    std::string after = readFile(tgt);
    EXPECT_TRUE(after.substr(0, LOGICAL_START * 512) == before.substr(0, LOGICAL_START * 512));
    ToolResult again = cli(src() + "," + tgt, {"-mode:p2p", "-srcvol:D", "-dstvol:H"});
    EXPECT_EQ(again.status, 0) << again.output;
    std::remove(tgt.c_str());
}

// SIGINT or SIGTERM in each phase of a run, the drive scan included: the
// run ends with status 5 and its summary.
TEST_F(CommandLineCopy, EndSignalsInEveryPhaseGiveTheSummary) {
    struct Case {
        const char* phase;
        const char* waitFor;  // the console text that shows the phase has begun
        u32 delayMs;          // then this long before the signal
        int signal;
    } cases[] = {
        {"scan", "Scanning drives ...", 300, SIGINT},
        {"copy", "Progress = ", 1500, SIGTERM},
        {"copy", "Progress = ", 1500, SIGHUP},
        {"verify", "Verifying", 500, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        std::string tgt = dir->file("slow.img");
        ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
        std::string out = dir->file("slow.out");
        setenv("DUPLORA_DRIVES", (src() + "," + tgt).c_str(), 1);
        bool verifyPhase = std::string(c.phase) == "verify";
        // a slow source for the copy; for the verify pass a target that
        // turns slow once it is read back after the copy's writes
        static Ref<FaultBlockDev> slow;
        static bool slowTarget;
        slowTarget = verifyPhase;
        auto wrap = [](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
            if (number != (slowTarget ? 1u : 0u)) return drive;
            slow = FaultBlockDev::create(drive);
            if (!slowTarget) slow->setDelay(200);
            return slow;
        };
        auto watchTarget = [] {
            if (!slowTarget) return;
            std::thread([] {
                u64 readsAtWrite = ALL_ONES64;
                for (;;) {
                    Thd::sleep(2);
                    Ref<FaultBlockDev> d = slow;
                    if (!d || d->writeCalls() == 0) continue;
                    if (readsAtWrite == ALL_ONES64) readsAtWrite = d->readCalls();
                    if (d->readCalls() > readsAtWrite + 1) return d->setDelay(200);
                }
            }).detach();
        };
        auto began = std::chrono::steady_clock::now();
        pid_t child = clichild::start(out, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on"}, wrap, watchTarget);
        ASSERT_GE(child, 0);
        bool started = waitUntil([&] { return contains(readFile(out), c.waitFor); }, TASK_HANG_MS, 50);
        EXPECT_TRUE(started) << readFile(out);
        Thd::sleep(c.delayMs);
        kill(child, c.signal);
        int status = clichild::wait(child);
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        std::string text = readFile(out);
        EXPECT_EQ(status, 5) << text;
        EXPECT_TRUE(contains(text, "Copy aborted\n")) << text;
        EXPECT_TRUE(contains(text, "Sectors written: ")) << text;
        // one progress line a second, also while the aborted task winds down
        size_t lines = 0;
        for (size_t at = text.find("Progress = "); at != std::string::npos; at = text.find("Progress = ", at + 1))
            ++lines;
        EXPECT_LE(lines, size_t(seconds.count()) + 2) << lines << " progress lines in " << seconds.count() << " s";
        EXPECT_TRUE(contains(text, verifyPhase ? "Verify pass: NOT finished\n" : "Copy pass: NOT complete\n")) << text;
        std::remove(tgt.c_str());
    }
}

// A target that does not keep what is written to it: the verify pass runs
// to its end and counts the differences, and neither it nor the exit status
// reads as a good copy.
TEST_F(CommandLineCopy, AVerifyPassThatFindsDifferencesDoesNotReadAsGood) {
    std::string tgt = dir->file("lying.img");
    ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
    std::string out = dir->file("lying.out");
    setenv("DUPLORA_DRIVES", (src() + "," + tgt).c_str(), 1);
    pid_t child = clichild::start(out, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on"},
                                  [](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
                                      if (number != 1) return drive;
                                      Ref<FaultBlockDev> lying = FaultBlockDev::create(drive);
                                      lying->setCorruptWrites(true);
                                      return lying;
                                  });
    ASSERT_GE(child, 0);
    int status = clichild::wait(child);
    std::string text = readFile(out);
    EXPECT_EQ(status, 4) << text;
    size_t at = text.find("Verify errors: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(std::strtoull(text.c_str() + at + 15, nullptr, 10), 0u) << text;
    EXPECT_TRUE(contains(text, "Verify pass: finished\n")) << text;
    EXPECT_FALSE(contains(text, "Verify pass: complete")) << text;
    std::remove(tgt.c_str());
}

TEST_F(CommandLineCopy, CtrlCAbortsTheCopyAndSaysSo) {
    std::string tgt = dir->file("slow.img");
    ASSERT_TRUE(makeSparseFile(tgt, DISK_SECTORS * 512));
    std::string out = dir->file("slow.out");
    setenv("DUPLORA_DRIVES", (src() + "," + tgt).c_str(), 1);
    // The source as a slow medium once the copy writes: each transfer waits a fifth of a second.
    pid_t child = clichild::start(out, {"-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on"},
                                  testsupport::slowSourceOnceCopying(200));
    ASSERT_GE(child, 0);
    // Once the copy runs, the user presses Ctrl-C.
    bool started = waitUntil([&] { return contains(readFile(out), "Progress = "); }, HANG_MS, 100);
    EXPECT_TRUE(started) << readFile(out);
    Thd::sleep(1500);
    kill(child, SIGINT);
    int status = clichild::wait(child);
    std::string text = readFile(out);
    EXPECT_EQ(status, 5) << text;
    EXPECT_TRUE(contains(text, "Copy aborted\n")) << text;
    EXPECT_TRUE(contains(text, "Copy pass: NOT complete\n")) << text;
    EXPECT_TRUE(contains(text, "Releasing volumes ...\n"));
    std::remove(tgt.c_str());
}
