// Image journeys through the headless window in the "#id" language, on
// fixture disks made with sfdisk, mkfs.fat and mtools and checked by mdir,
// cmp and fsck.fat: a drive imaged onto a FAT volume under a typed name, the
// same name refused the second time, and one partition of a multi-partition
// image restored onto a partition through the partition choice.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

namespace {
constexpr u64 PART_START = 2048;

// The files of one image folder as mdir lists them: name and size.
std::map<std::string, u64> imageFiles(const std::string& drive, const std::string& image) {
    ToolResult r =
        runTool({"mdir", "-/", "-i", drive + "@@" + std::to_string(PART_START * 512), "::/Duplora Images/" + image});
    std::map<std::string, u64> files;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // short name, extension (may be blank), size, date, time, and the long name where there is one
        std::string shortName = line.substr(0, line.find(' ')), ext = line.size() > 12 ? line.substr(9, 3) : "";
        ext.erase(ext.find_last_not_of(' ') + 1);
        std::string rest = line.size() > 12 ? line.substr(12) : "";
        std::istringstream tail(rest);
        std::string size, date, time, longName;
        if (shortName.empty() || !(tail >> size >> date >> time) ||
            size.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::getline(tail >> std::ws, longName);
        files[!longName.empty() ? longName : ext.empty() ? shortName : shortName + "." + ext] = std::stoull(size);
    }
    return files;
}

// The drive image's walk from the start to the options page: the first
// disk as the source, the second disk's FAT volume (E:) as the location,
// LeanCopy on and the name typed.
std::string imageToOptions(const std::string& name) {
    return std::string(START) + "click 290 350\n" + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #375 20000\n" +
           "click 150 276\nclick 369 282\nclick 480 232\ntype " + name + "\nclicktext #2\n";
}
}  // namespace

// The image goes into its folder on the FAT volume; a second image of the
// same name is refused by the target page's check, which stays on its page
// and writes nothing.
TEST(WizardImageJourney, DriveImageOnAFatVolumeUnderATypedNameAndTheNameRefusedTwice) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mdir", "mcopy"}) REQUIRE_TOOL(tool);
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    // the second disk's one partition becomes the FAT volume for the image
    ToolResult mkfs = runTool({"mkfs.fat", "-F", "16", "--offset", "2048", disks.second, "64512"});
    ASSERT_EQ(mkfs.status, 0) << mkfs.output;
    std::string data = disks.dir.file("data");
    ASSERT_TRUE(writeFile(data, randomBytes(400000, 3)));
    ToolResult put = runTool({"mcopy", "-i", disks.first + "@@1M", data, "::/data.bin"});
    ASSERT_EQ(put.status, 0) << put.output;
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            imageToOptions("Backup") +
                                "waitfor #10 5000\nclicktext #2\nwaitfor #11 5000\nclicktext #4\nwaitfor #110 5000\n"
                                "clicktext #110\nwaitfor #159 150000\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::map<std::string, u64> files = imageFiles(disks.second, "Backup.img");
    // the container, and each block stream beside its index
    ASSERT_TRUE(files.count("Backup.img")) << runTool({"mdir", "-/", "-i", disks.second + "@@1M", "::"}).output;
    EXPECT_GT(files["Backup.img"], 0u);
    u64 streams = 0, indexes = 0;
    for (const auto& [name, size] : files) {
        if (name == "Backup.img") continue;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".idx") {
            ++indexes;
            EXPECT_TRUE(files.count(name.substr(0, name.size() - 4))) << name << " has no stream";
            continue;
        }
        streams += size;
    }
    EXPECT_GT(indexes, 0u);
    // the used sectors went in, the free space of the FAT volume did not
    EXPECT_GT(streams, 400000u);
    EXPECT_LT(streams, u64(64) << 20);

    std::string stored = readFile(disks.second);
    std::string dump = disks.dir.file("refused.txt");
    WindowRun again = runWindow(disks.dir, disks.drives(),
                                imageToOptions("backup") + "waitfor #436 5000\ndump " + dump +
                                    "\nclicktext #439\nwait 500\ndump " + disks.dir.file("stays.txt") + "\n");
    ASSERT_EQ(again.result.status, 0) << again.result.output;
    EXPECT_TRUE(shows(readFile(dump), "#434")) << readFile(dump);
    std::string stays = readFile(disks.dir.file("stays.txt"));
    EXPECT_TRUE(shows(stays, "#375")) << stays;
    EXPECT_FALSE(shows(stays, "#84")) << "the options page showed:\n" << stays;
    EXPECT_TRUE(readFile(disks.second) == stored) << "the refused name changed the volume";
}

// An image of a drive with two partitions as the source of a partition
// copy: the partition choice opens, and the second partition chosen there
// is what the target partition gets.
TEST(WizardImageJourney, PartitionChosenFromAMultiPartitionImageIsRestored) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "cmp"}) REQUIRE_TOOL(tool);
    TempDir dir;
    std::string multi = dir.file("multi.img"), target = dir.file("target.img"), store = dir.file("store.img");
    const u64 size = 40960, second = PART_START + size;
    for (const std::string& d : {multi, target, store}) ASSERT_TRUE(makeSparseFile(d, 64 << 20));
    std::string both = "label: dos\nstart=2048,size=40960,type=6\nstart=43008,size=40960,type=6\n";
    struct Step {
        std::vector<std::string> args;
        std::string input;
    } steps[] = {
        {{"sfdisk", "-q", multi}, both},
        {{"sfdisk", "-q", target}, "label: dos\nstart=2048,size=40960,type=6\n"},
        {{"sfdisk", "-q", store}, "label: dos\n,,6\n"},
        {{"mkfs.fat", "-F", "16", "-n", "ONE", "--offset", "2048", multi, "20480"}, ""},
        {{"mkfs.fat", "-F", "16", "-n", "TWO", "--offset", std::to_string(second), multi, "20480"}, ""},
        {{"mkfs.fat", "-F", "16", "--offset", "2048", store, "64512"}, ""},
    };
    for (const Step& s : steps) {
        ToolResult r = runTool(s.args, s.input);
        ASSERT_EQ(r.status, 0) << s.args[0] << ": " << r.output;
    }
    std::string one = dir.file("one.bin"), two = dir.file("two.bin");
    ASSERT_TRUE(writeFile(one, randomBytes(200000, 1)) && writeFile(two, randomBytes(300000, 2)));
    ASSERT_EQ(runTool({"mcopy", "-i", multi + "@@1M", one, "::"}).status, 0);
    ASSERT_EQ(runTool({"mcopy", "-i", multi + "@@" + std::to_string(second * 512), two, "::"}).status, 0);
    // the image of the whole first drive, made by the command line on the third drive's volume (F:)
    std::string drives = multi + "," + target + "," + store;
    runTool({"mkdir", "-p", dir.file("root")});
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", drives.c_str(), 1);
    ToolResult made =
        runTool({DUPLORA_CL_PATH, "-mode:d2i", "-srcdrv:0", "-dstvol:F", "-dstimg:multi", "-timestamp:off"});
    ASSERT_EQ(made.status, 0) << made.output;

    auto dump = [&](const char* name) { return "dump " + dir.file(name) + "\n"; };
    WindowRun r =
        runWindow(dir, drives,
                  std::string(START) + "click 70 360\nclick 290 290\nclicktext #2\nwaitfor #374 30000\n" +
                      "click 150 302\nclick 480 226\nclicktext #2\nwaitfor #567 10000\n" + dump("choice.txt") +
                      "click 250 133\nclicktext #569\nwaitfor #9 10000\nclick 150 275\nclicktext #2\n"
                      "waitfor #10 5000\nclicktext #2\nwaitfor #11 5000\nclicktext #4\nwaitfor #110 5000\n"
                      "clicktext #110\nwaitfor #74 150000\nclicktext #272\nwaitfor #159 20000\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    // one row per partition of the image, named by the volume labels
    std::string choice = readFile(dir.file("choice.txt"));
    EXPECT_NE(choice.find("TextRow \"#1 #60 (ONE"), std::string::npos) << choice;
    EXPECT_NE(choice.find("TextRow \"#2 #60 (TWO"), std::string::npos) << choice;
    // the target holds the second partition's sectors; the boot fixes changed
    // only the hidden sectors (to the target's start) and the volume serial
    std::string from = sectorsOf(multi, second, size), to = sectorsOf(target, PART_START, size);
    ASSERT_EQ(to.size(), from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i] == to[i]) continue;
        EXPECT_TRUE((i >= 0x1C && i < 0x20) || (i >= 0x27 && i < 0x2B)) << "byte " << i << " differs";
        if (!(i >= 0x1C && i < 0x20) && !(i >= 0x27 && i < 0x2B)) break;
    }
    EXPECT_EQ(u8(to[0x1C]) | u8(to[0x1D]) << 8 | u8(to[0x1E]) << 16, int(PART_START));
    ToolResult fsck = fsckFat(dir, target, PART_START, size);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fatListing(target, PART_START * 512), fatListing(multi, second * 512));
}
