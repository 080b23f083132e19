// Whole journeys through the wizard, headless in the "#id" language, on
// fixture disks made at test time and checked afterwards by sfdisk, cmp,
// fsck.fat and mtools: a verified drive copy with the recommended boot fixes,
// an image restored onto a blank drive, and an aborted partition copy.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "duplora/app/tests/WindowScript.h"
#include "platform/blockdevsvc/FaultBlockDev.h"

using namespace windowscript;

namespace {
// Where the fixtures' partitions lie, in sectors: the first disk holds C
// (30 MiB) and D (the rest), the second disk one partition over all of it.
constexpr u64 C_START = 2048, C_SECTORS = 61440, D_START = 63488, D_SECTORS = 67584;
// The copy types chosen on page 0: the source image tile; the source and
// the target partition tiles.
constexpr const char* IMAGE_TO_DRIVE = "click 110 360\n";
constexpr const char* PARTITION_TO_PARTITION = "click 110 290\nclick 290 290\n";

std::string sfdiskDump(const std::string& disk) { return runTool({"sfdisk", "-d", disk}).output; }

// The partition table as sfdisk -d gives it, without the disk's signature
// and with the disk's path replaced, so that two disks compare.
std::string tableOf(const std::string& disk) {
    std::string dump = sfdiskDump(disk), out;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("label-id:", 0) == 0) continue;
        for (size_t at = line.find(disk); at != std::string::npos; at = line.find(disk))
            line.replace(at, disk.size(), "DISK");
        out += line + "\n";
    }
    return out;
}

std::string mtoolsImage(const std::string& disk, u64 startSector) {
    return disk + "@@" + std::to_string(startSector * 512);
}

// Both partitions of the first disk formatted and given files.
bool fillFirstDisk(Disks& disks) {
    std::string one = disks.dir.file("one.txt"), two = disks.dir.file("two.bin");
    bool ok = writeFile(one, "the first volume's file\n") && writeFile(two, randomBytes(300000, 7));
    ToolResult d = runTool({"mkfs.fat", "-F", "16", "-h", std::to_string(D_START), "--offset", std::to_string(D_START),
                            disks.first, std::to_string(D_SECTORS / 2)});
    ToolResult c = runTool({"mcopy", "-i", mtoolsImage(disks.first, C_START), one, two, "::/"});
    ToolResult e = runTool({"mcopy", "-i", mtoolsImage(disks.first, D_START), two, "::/"});
    disks.log += d.output + c.output + e.output;
    return ok && d.status == 0 && c.status == 0 && e.status == 0;
}

std::string listing(const std::string& disk, u64 startSector) {
    ToolResult r = runTool({"mdir", "-a", "-i", mtoolsImage(disk, startSector), "::/"});
    return r.status == 0 ? r.output : "mdir failed: " + r.output;
}

// The sectors of a disk from start on; empty when they cannot be read.
std::string diskSectors(const std::string& disk, u64 start, u64 sectors) {
    std::string bytes(sectors * 512, '\0');
    return readAt(disk, start * 512, bytes.data(), bytes.size()) ? bytes : std::string();
}

std::string engineLog(const Disks& disks) { return readFile(disks.dir.file("root/logs/leancopy.log")); }
}  // namespace

// Drive to drive, LeanCopy off and verification on: the copy reads every
// sector back, the recommended boot fixes run, and the target is the
// source over its whole length but for what those fixes own: the disk
// signature and, in each boot sector, the hidden sectors and the serial.
TEST(WizardJourney, DriveCopyVerifiesAndTakesTheRecommendedFixes) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("cmp");
    Disks disks;
    ASSERT_TRUE(disks.ok && fillFirstDisk(disks)) << disks.log;
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            driveCopyToOptions() + "waitfor #39 60000\nclicktext #39\n" + START_FROM_OPTIONS +
                                "waitfor #74 150000\nclicktext #272\nwaitfor #159 60000\ndump " +
                                disks.dir.file("report.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    EXPECT_EQ(optionValue(r.logText, 2), "1");
    EXPECT_EQ(optionValue(r.logText, 30), "0");
    // the verify pass ran and found nothing
    std::string engine = engineLog(disks);
    EXPECT_NE(engine.find("Verifying...\n"), std::string::npos) << engine;
    EXPECT_NE(engine.find("Verify errors: 0\n"), std::string::npos) << engine;
    // the report: copied, verified, the recommended fixes run, the verify errors' row
    std::string report = r.dump("report.txt");
    for (const char* t : {"#128", "#141", "#153", "#19:"}) EXPECT_TRUE(shows(report, t)) << t << "\n" << report;
    // a new disk signature, and in each volume's boot sector what the fixes
    // own: the hidden sectors (the partition's start) and a new serial;
    // nothing else differs
    EXPECT_NE(diskSignature(disks.first), diskSignature(disks.second));
    EXPECT_NE(runTool({"sfdisk", "--disk-id", disks.second}).output.find(diskSignature(disks.second)),
              std::string::npos);
    auto fixed = [](u64 at) {
        if (at >= 0x1B8 && at <= 0x1BB) return true;
        for (u64 start : {C_START, D_START}) {
            u64 field = at - start * 512;
            if (at >= start * 512 && ((field >= 0x1C && field <= 0x1F) || (field >= 0x27 && field <= 0x2A)))
                return true;
        }
        return false;
    };
    std::vector<u64> differ = differingOffsets(disks.first, disks.second);
    EXPECT_FALSE(differ.empty());
    for (u64 at : differ) EXPECT_TRUE(fixed(at)) << at;
    for (u64 start : {C_START, D_START}) {
        u32 hidden = 0, sourceSerial = 0, targetSerial = 0;
        ASSERT_TRUE(readAt(disks.second, start * 512 + 0x1C, &hidden, 4));
        EXPECT_EQ(hidden, start);
        ASSERT_TRUE(readAt(disks.first, start * 512 + 0x27, &sourceSerial, 4));
        ASSERT_TRUE(readAt(disks.second, start * 512 + 0x27, &targetSerial, 4));
        EXPECT_NE(sourceSerial, targetSerial) << start;
    }
    EXPECT_EQ(tableOf(disks.first), tableOf(disks.second));
}

// A target that changes what is written to it: the verify pass finds it
// and the report says the copy has errors, with the count in its row.
TEST(WizardJourney, AVerifyFailureReachesTheReport) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    WindowRun r = runWindowWrapped(disks.dir, disks.drives(),
                                   driveCopyToOptions() + "waitfor #39 60000\nclicktext #39\n" + START_FROM_OPTIONS +
                                       "waitfor #74 150000\nclicktext #272\nwaitfor #159 60000\ndump " +
                                       disks.dir.file("report.txt") + "\n",
                                   [](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
                                       if (number != 1) return drive;
                                       Ref<FaultBlockDev> lying = FaultBlockDev::create(drive);
                                       lying->setCorruptWrites(true);
                                       return lying;
                                   });
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string engine = engineLog(disks);
    EXPECT_NE(engine.find("Verifying...\n"), std::string::npos) << engine;
    EXPECT_EQ(engine.find("Verify errors: 0\n"), std::string::npos) << engine;
    std::string report = r.dump("report.txt");
    EXPECT_TRUE(shows(report, "#135")) << report;
    EXPECT_FALSE(shows(report, "#128")) << report;
    EXPECT_TRUE(shows(report, "#19:")) << report;
}

// An image of the first disk, made by the command line on the second
// disk's volume, restored through the wizard onto a blank third disk: the
// partitions come back sector for sector, clean and with the same files.
TEST(WizardJourney, ImageRestoredOntoABlankDriveGivesBackTheOriginal) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fsck.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok && fillFirstDisk(disks)) << disks.log;
    std::string drives = imageVolumeAndBlankDrive(disks), blank = disks.dir.file("blank.img");
    ASSERT_FALSE(drives.empty());
    ToolResult backup =
        runTool({DUPLORA_CL_PATH, "-mode:d2i", "-srcdrv:0", "-dstvol:E", "-dstimg:saved", "-timestamp:off"});
    ASSERT_EQ(backup.status, 0) << backup.output;
    // the image on E, the blank disk as the target; the boot fixes declined
    WindowRun r = runWindow(disks.dir, drives,
                            std::string(START) + IMAGE_TO_DRIVE + TO_PAGE_1 + "clicktext E:\nwaitfor saved 60000\n" +
                                "clicktext saved\nclicktext #2\nwaitfor #8 60000\nclicktext blank.img\nclicktext #2\n"
                                "waitfor #10 60000\n" +
                                START_FROM_OPTIONS +
                                "waitfor #74 150000\nclicktext #274\nwaitfor #371 60000\n"
                                "clicktext #371\nwaitfor #159 60000\ndump " +
                                disks.dir.file("report.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    EXPECT_EQ(optionValue(r.logText, 37), "3");
    EXPECT_EQ(optionValue(r.logText, 38), "1");
    EXPECT_TRUE(shows(r.dump("report.txt"), "#128")) << r.dump("report.txt");
    EXPECT_EQ(tableOf(disks.first), tableOf(blank));
    struct Volume {
        u64 start, sectors;
    } volumes[] = {{C_START, C_SECTORS}, {D_START, D_SECTORS}};
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.start);
        std::string restored = diskSectors(blank, v.start, v.sectors);
        ASSERT_FALSE(restored.empty());
        EXPECT_TRUE(restored == diskSectors(disks.first, v.start, v.sectors));
        // fsck.fat checks a volume in a file of its own
        std::string volume = disks.dir.file("volume.img");
        ASSERT_TRUE(writeFile(volume, restored));
        ToolResult fsck = runTool({"fsck.fat", "-n", volume});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_EQ(listing(blank, v.start), listing(disks.first, v.start));
    }
}

// A partition copy onto the middle one of three partitions, from a source
// that turns slow once the copy writes, so that it still runs when Esc asks
// to cancel it: aborted, and the target's structures cleared in the problems
// dialog, it leaves the other two partitions, the sectors before them and the
// table as they were.
TEST(WizardJourney, AnAbortedPartitionCopyLeavesTheOtherPartitionsAlone) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string target = disks.dir.file("target.img");
    ASSERT_TRUE(makeSparseFile(target, 64 << 20));
    // the volumes E (10 MiB), F (30 MiB, the size of the source C) and G, full of bytes
    ToolResult table = runTool({"sfdisk", "-q", target}, "label: dos\n,10M,83\n,30M,6\n,,83\n");
    ASSERT_EQ(table.status, 0) << table.output;
    constexpr u64 E = 2048, E_SIZE = 20480, F = 22528, G = 83968, G_SIZE = 47104;
    ASSERT_TRUE(writeAt(target, E * 512, randomBytes(E_SIZE * 512, 1).data(), E_SIZE * 512));
    ASSERT_TRUE(writeAt(target, F * 512, randomBytes(C_SECTORS * 512, 2).data(), C_SECTORS * 512));
    ASSERT_TRUE(writeAt(target, G * 512, randomBytes(G_SIZE * 512, 3).data(), G_SIZE * 512));
    std::string before = sfdiskDump(target), head = diskSectors(target, 0, E);
    std::string e = diskSectors(target, E, E_SIZE), g = diskSectors(target, G, G_SIZE);
    WindowRun r = runWindowWrapped(
        disks.dir, disks.first + "," + target,
        std::string(START) + PARTITION_TO_PARTITION + TO_PAGE_1 +
            "clicktext C:\nclicktext #2\nwaitfor #9 60000\nclicktext F:\nclicktext #2\nwaitfor #10 60000\n" +
            START_FROM_OPTIONS + "waitfor #5 60000\nwait 1000\nkey Esc\nwaitfor #112 60000\nclicktext #116\n" +
            "waitfor #350 60000\nclicktext #356\nwaitfor #139 60000\ndump " + disks.dir.file("report.txt") + "\n",
        slowSourceOnceCopying(200));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    EXPECT_EQ(optionValue(r.logText, 37), "2");
    EXPECT_EQ(optionValue(r.logText, 38), "2");
    EXPECT_TRUE(shows(r.dump("report.txt"), "#139")) << r.dump("report.txt");
    EXPECT_EQ(sfdiskDump(target), before);
    EXPECT_TRUE(diskSectors(target, 0, E) == head);
    EXPECT_TRUE(diskSectors(target, E, E_SIZE) == e);
    EXPECT_TRUE(diskSectors(target, G, G_SIZE) == g);
    // what the copy and the clearing wrote went into F
    EXPECT_FALSE(diskSectors(target, F, C_SECTORS) == randomBytes(C_SECTORS * 512, 2));
}
