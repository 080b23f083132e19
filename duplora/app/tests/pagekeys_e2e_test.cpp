// The wizard's keys on every selection page: after a click into the page's
// list (or on the image page's Format or speed-test button) F1 still opens
// the page's help topic, Esc still asks whether to quit and F4 still shows
// the about dialog. The window runs headless in the "#id" language.
#include <gtest/gtest.h>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

namespace {
// Page 0's tiles for the copy types.
constexpr const char* PARTITION_TO_PARTITION = "click 110 290\nclick 290 290\n";
constexpr const char* IMAGE_TO_DRIVE = "click 110 360\n";
constexpr const char* DRIVE_TO_IMAGE = "click 290 350\n";
// The image target page's speed-test button.
constexpr const char* SPEED_TEST_ON_IMAGE_PAGE = "click 416 408\n";

struct Page {
    const char* name;
    std::string reach;  // from the start to the page
    std::string click;  // what the user clicks on the page before the key
    const char* topic;  // the page's help topic
};

// The three keys, each after the click, each answered by what it opens:
// the help (closed by Esc), the quit question (Cancel) and the about dialog (OK).
std::string keys(const Page& p, const TempDir& dir) {
    auto dump = [&](const char* name) { return "dump " + dir.file(name) + "\n"; };
    return p.click + "key F1\nwait 300\n" + dump("help.txt") + "key Esc\nwait 300\n" + p.click + "key Esc\nwait 300\n" +
           dump("quit.txt") + "clicktext #126\nwait 300\n" + p.click + "key F4\nwait 300\n" + dump("about.txt") +
           "clicktext #162\nwait 300\n";
}
}  // namespace

TEST(PageKeys, HelpQuitAndAboutReachTheWizardFromEveryPage) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    const std::string toTargetDrives = std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n";
    const std::string toTargetImage =
        std::string(START) + DRIVE_TO_IMAGE + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #375 20000\n";
    const Page pages[] = {
        {"source drive", std::string(START) + TO_PAGE_1, DRIVE_1, "duplora.srcdrv.hlp"},
        {"target drive", toTargetDrives, DRIVE_2, "duplora.dstdrv.hlp"},
        {"source partition", std::string(START) + PARTITION_TO_PARTITION + TO_PAGE_1, "clicktext C:\n",
         "duplora.srcpart.hlp"},
        {"target partition",
         std::string(START) + PARTITION_TO_PARTITION + TO_PAGE_1 + "clicktext C:\nclicktext #2\nwaitfor #9 60000\n",
         "clicktext E:\n", "duplora.dstpart.hlp"},
        {"image source", std::string(START) + IMAGE_TO_DRIVE + TO_PAGE_1, "clicktext E:\n", "duplora.srcimage.hlp"},
        {"image target", toTargetImage, "clicktext E:\n", "duplora.dstimage.hlp"},
        // the Format button with nothing chosen answers with a notice, closed by its button
        {"image target, Format", toTargetImage, "clicktext #401\nwait 300\nkey Enter\nwait 300\n",
         "duplora.dstimage.hlp"},
        // the speed-test button with nothing chosen measures nothing
        {"image target, speed test", toTargetImage, SPEED_TEST_ON_IMAGE_PAGE, "duplora.dstimage.hlp"},
    };
    for (const Page& p : pages) {
        WindowRun r = runWindow(disks.dir, disks.drives(), p.reach + keys(p, disks.dir));
        EXPECT_EQ(r.result.status, 0) << p.name << ":\n" << r.result.output;
        std::string help = r.dump("help.txt"), quit = r.dump("quit.txt"), about = r.dump("about.txt");
        EXPECT_NE(help.find("Frame \"#83\""), std::string::npos) << p.name << ": no help\n" << help;
        EXPECT_NE(r.logText.find(std::string("help topic: ") + p.topic + "\n"), std::string::npos) << p.name << ":\n"
                                                                                                   << r.logText;
        EXPECT_NE(quit.find("Frame \"#123\""), std::string::npos) << p.name << ": no quit question\n" << quit;
        EXPECT_NE(about.find("Frame \"#161\""), std::string::npos) << p.name << ": no about dialog\n" << about;
    }
}
