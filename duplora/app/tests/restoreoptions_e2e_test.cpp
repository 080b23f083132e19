// The options page of a restore offers defragmentation only for an image
// that left blocks out (made of the used areas); an image that stores every
// block (a raw one) cannot be laid out anew. The image page's title says
// which of the two the image is. The images are made by the
// command line, the wizard runs headless in the "#id" language.
#include <gtest/gtest.h>
#include <sstream>
#include <vector>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

namespace {
constexpr const char* IMAGE_TO_DRIVE = "click 110 360\n";

// Whether the dump's line of the defragmentation control (text 584, its
// caption while off) is disabled, or any component around it.
bool defragDisabled(const std::string& dump) {
    std::istringstream lines(dump);
    std::vector<std::string> open;  // the lines of the components around the current one, by depth
    for (std::string line; std::getline(lines, line);) {
        size_t depth = line.find_first_not_of(' ') / 2;
        open.resize(depth);
        open.push_back(line);
        if (line.find("\"#584\"") == std::string::npos) continue;
        for (const std::string& l : open)
            if (l.find(" disabled") != std::string::npos) return true;
        return false;
    }
    return true;
}
}  // namespace

TEST(RestoreOptions, DefragmentationOnlyForAnImageThatLeftBlocksOut) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string drives = imageVolumeAndBlankDrive(disks);
    ASSERT_FALSE(drives.empty());
    struct Case {
        const char* image;
        const char* raw;
        bool offered;
        const char* kind;  // the image page's word for what it stores: used areas or all sectors
    } cases[] = {{"leanimg", "off", true, "#409"}, {"rawimg", "on", false, "#410"}};
    for (const Case& c : cases) {
        ToolResult backup =
            runTool({DUPLORA_CL_PATH, "-mode:p2i", "-srcvol:C", "-dstvol:E", std::string("-dstimg:") + c.image,
                     "-timestamp:off", std::string("-raw:") + c.raw});
        ASSERT_EQ(backup.status, 0) << c.image << ":\n" << backup.output;
    }
    for (const Case& c : cases) {
        std::string options = disks.dir.file("options.txt");
        WindowRun r = runWindow(disks.dir, drives,
                                std::string(START) + IMAGE_TO_DRIVE + TO_PAGE_1 + "clicktext E:\nwaitfor " + c.image +
                                    " 10000\nclicktext " + c.image + "\nwaitfor #406 10000\ndump " +
                                    disks.dir.file("imagepage.txt") +
                                    "\nclicktext #2\nwaitfor #8 60000\nclicktext blank.img\nclicktext #2\n"
                                    "waitfor #10 60000\ndump " +
                                    options + "\n");
        ASSERT_EQ(r.result.status, 0) << c.image << ":\n" << r.result.output;
        std::string page = readFile(disks.dir.file("imagepage.txt"));
        size_t title = page.find("#406 '" + std::string(c.image) + "'");
        ASSERT_NE(title, std::string::npos) << c.image << ": no image title\n" << page;
        std::string titleLine = page.substr(title, page.find('\n', title) - title);
        EXPECT_NE(titleLine.find(c.kind), std::string::npos) << titleLine;
        std::string dump = readFile(options);
        EXPECT_NE(dump.find("\"#584\""), std::string::npos) << c.image << ": no defragmentation\n" << dump;
        EXPECT_EQ(defragDisabled(dump), !c.offered) << c.image << "\n" << dump;
    }
}
