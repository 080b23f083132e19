// The image target page's locations as they are: a volume formatted from
// the page shows its new file system at once, and a folder volume (X=DIR)
// is offered among the further volumes and takes the image. The window runs
// headless in the "#id" language.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

namespace {
constexpr const char* DRIVE_TO_IMAGE = "click 290 350\n";

// The location row of the volume letter ("E:"), empty when there is none.
std::string locationRow(const std::string& dump, const std::string& letter) {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
        if (line.find("TextRow \"        " + letter) != std::string::npos) return line;
    return "";
}

std::string toImageTarget() {
    return std::string(START) + DRIVE_TO_IMAGE + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #375 20000\n";
}
}  // namespace

TEST(ImageLocations, AFormattedVolumeShowsItsNewFileSystemAtOnce) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    auto dump = [&](const char* name) { return "dump " + disks.dir.file(name) + "\n"; };
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            toImageTarget() + "clicktext E:\n" + dump("before.txt") +
                                "clicktext #401\nwaitfor #418 60000\nclicktext #428\nwaitfor #453 60000\n"
                                "clicktext #461\nwait 300\n" +
                                dump("after.txt"));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string before = locationRow(r.dump("before.txt"), "E:"), after = locationRow(r.dump("after.txt"), "E:");
    EXPECT_EQ(before.find("FAT32"), std::string::npos) << before;
    EXPECT_NE(after.find("FAT32"), std::string::npos) << after;
    // the formatted location stays chosen
    EXPECT_NE(after.find(" selected"), std::string::npos) << after;
}

TEST(ImageLocations, AFolderVolumeIsOfferedAndTakesTheImage) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string folder = disks.dir.file("images");
    runTool({"mkdir", "-p", folder});
    auto dump = [&](const char* name) { return "dump " + disks.dir.file(name) + "\n"; };
    WindowRun r = runWindow(disks.dir, disks.drives() + ",I=" + folder,
                            toImageTarget() + "clicktext #397\nwait 300\n" + dump("more.txt") +
                                "clicktext I:\nclick 480 232\ntype Backup\nclicktext #2\nwaitfor #10 20000\n"
                                "clicktext #2\nwaitfor #11 60000\nclicktext #4\nwaitfor #110 60000\nclicktext #110\n"
                                "waitfor #159 150000\n" +
                                dump("report.txt"));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    // among the local disks that lie on no drive, with its free room and size
    std::string row = locationRow(r.dump("more.txt"), "I:");
    EXPECT_NE(row.find("DIR"), std::string::npos) << r.dump("more.txt");
    EXPECT_NE(row.find("#395"), std::string::npos) << row;
    EXPECT_EQ(row.find("disabled"), std::string::npos) << row;
    EXPECT_TRUE(shows(r.dump("report.txt"), "#129")) << r.dump("report.txt");
    EXPECT_FALSE(readFile(folder + "/Duplora Images/Backup.img/desktop.ini").empty());
}
