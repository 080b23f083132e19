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
    return std::string(START) + "click 290 350\n" + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #375 60000\n" +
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
                                "waitfor #10 60000\nclicktext #2\nwaitfor #11 60000\nclicktext #4\nwaitfor #110 60000\n"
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
                                imageToOptions("backup") + "waitfor #436 60000\ndump " + dump +
                                    "\nclicktext #439\nwait 500\ndump " + disks.dir.file("stays.txt") + "\n");
    ASSERT_EQ(again.result.status, 0) << again.result.output;
    EXPECT_TRUE(shows(readFile(dump), "#434")) << readFile(dump);
    std::string stays = readFile(disks.dir.file("stays.txt"));
    EXPECT_TRUE(shows(stays, "#375")) << stays;
    EXPECT_FALSE(shows(stays, "#84")) << "the options page showed:\n" << stays;
    EXPECT_TRUE(readFile(disks.second) == stored) << "the refused name changed the volume";
}

// An image of a drive with two partitions as the source of a partition
// copy: the partition choice opens (Cancel keeps the page, Next asks again),
// and the second partition chosen there is what the target partition gets,
// sector for sector on a target of its size, grown by the resize dialog on
// a larger one.
TEST(WizardImageJourney, PartitionChosenFromAMultiPartitionImageIsRestored) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mdir", "fsck.fat"}) REQUIRE_TOOL(tool);
    TempDir dir;
    std::string multi = dir.file("multi.img"), target = dir.file("target.img"), store = dir.file("store.img");
    const u64 size = 40960, second = PART_START + size;
    for (const std::string& d : {multi, store}) ASSERT_TRUE(makeSparseFile(d, 64 << 20));
    std::string both = "label: dos\nstart=2048,size=40960,type=6\nstart=43008,size=40960,type=6\n";
    struct Step {
        std::vector<std::string> args;
        std::string input;
    } steps[] = {
        {{"sfdisk", "-q", multi}, both},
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
    // a partition on the second drive, so that the third drive's volume is F: here as in the window
    ASSERT_TRUE(makeSparseFile(target, 64 << 20));
    ASSERT_EQ(runTool({"sfdisk", "-q", target}, "label: dos\n,20M,6\n").status, 0);
    runTool({"mkdir", "-p", dir.file("root")});
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", drives.c_str(), 1);
    ToolResult made =
        runTool({DUPLORA_CL_PATH, "-mode:d2i", "-srcdrv:0", "-dstvol:F", "-dstimg:multi", "-timestamp:off"});
    ASSERT_EQ(made.status, 0) << made.output;

    struct Case {
        const char* what;
        u64 targetSize;      // sectors of the target partition
        const char* resize;  // the resize dialog's part of the walk
    } cases[] = {
        {"same size", size, ""},
        {"larger", 2 * size, "waitfor #550 60000\ndump RESIZE\nclicktext #552\n"},
    };
    auto dump = [&](const char* name) { return "dump " + dir.file(name) + "\n"; };
    for (const Case& c : cases) {
        ASSERT_EQ(runTool({"rm", "-f", target}).status, 0);
        ASSERT_TRUE(makeSparseFile(target, 64 << 20));
        ToolResult table = runTool({"sfdisk", "-q", target},
                                   "label: dos\nstart=2048,size=" + std::to_string(c.targetSize) + ",type=6\n");
        ASSERT_EQ(table.status, 0) << table.output;
        std::string resize = c.resize;
        if (size_t at = resize.find("RESIZE"); at != std::string::npos) resize.replace(at, 6, dir.file("resize.txt"));
        WindowRun r =
            runWindow(dir, drives,
                      std::string(START) + "click 70 360\nclick 290 290\nclicktext #2\nwaitfor #374 60000\n" +
                          "click 150 302\nclick 480 226\nclicktext #2\nwaitfor #567 60000\nclicktext #570\nwait 300\n" +
                          dump("cancelled.txt") + "clicktext #2\nwaitfor #567 60000\n" + dump("choice.txt") +
                          "click 250 133\nclicktext #569\nwaitfor #9 60000\nclick 150 275\nclicktext #2\n"
                          "waitfor #10 60000\nclicktext #2\n" +
                          resize +
                          "waitfor #11 60000\nclicktext #4\nwaitfor #110 60000\n"
                          "clicktext #110\nwaitfor #74 150000\nclicktext #272\nwaitfor #159 60000\n");
        ASSERT_EQ(r.result.status, 0) << c.what << ":\n" << r.result.output;
        std::string cancelled = readFile(dir.file("cancelled.txt"));
        EXPECT_TRUE(shows(cancelled, "#374")) << cancelled;
        EXPECT_FALSE(shows(cancelled, "#9")) << cancelled;
        // one row per partition of the image, named by the volume labels
        std::string choice = readFile(dir.file("choice.txt"));
        EXPECT_NE(choice.find("TextRow \"#1 #60 (ONE"), std::string::npos) << choice;
        EXPECT_NE(choice.find("TextRow \"#2 #60 (TWO"), std::string::npos) << choice;
        auto entry = sfdiskEntry(target, 1);
        ToolResult fsck = fsckFat(dir, target, entry.first, entry.second);
        EXPECT_EQ(fsck.status, 0) << c.what << ":\n" << fsck.output;
        EXPECT_EQ(fatListing(target, entry.first * 512), fatListing(multi, second * 512)) << c.what;
        if (c.targetSize != size) {
            // the dialog offers the chosen partition alone and the volume grows to its size
            std::string dialog = readFile(dir.file("resize.txt"));
            EXPECT_TRUE(shows(dialog, "TWO        ")) << dialog;
            EXPECT_FALSE(shows(dialog, "#558 2")) << dialog;
            u64 mib = (c.targetSize - 2 * 63) / 2048;
            EXPECT_TRUE(shows(dialog, std::to_string(mib) + " MB")) << dialog;
            EXPECT_EQ(entry.second, mib * 2048);
            continue;
        }
        // the target holds the second partition's sectors; the boot fixes changed
        // only the hidden sectors (to the target's start) and the volume serial
        std::string from = sectorsOf(multi, second, size), to = sectorsOf(target, PART_START, size);
        ASSERT_EQ(to.size(), from.size());
        auto fixed = [](size_t i) { return (i >= 0x1C && i < 0x20) || (i >= 0x27 && i < 0x2B); };
        size_t differ = 0;
        for (size_t i = 0; i < from.size(); ++i)
            if (from[i] != to[i] && !fixed(i) && differ++ == 0) ADD_FAILURE() << "byte " << i << " differs";
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(u8(to[0x1C]) | u8(to[0x1D]) << 8 | u8(to[0x1E]) << 16, int(PART_START));
    }
}
