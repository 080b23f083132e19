// The window program driven headless in the "#id" language on fixture disks
// made with sfdisk and mkfs.fat: the start, the page checks and their
// dialogs, the scan wait, a whole drive copy and the options it stores.
// DUPLORA_UPDATE_GOLDEN=1 writes the golden screenshots instead (ninja duplora_goldens).
#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include "platform/graphicsvc/PngFile.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
// duplora itself sits beside its command-line name.
std::string windowProgram() {
    std::string cl = DUPLORA_CL_PATH;
    return cl.substr(0, cl.size() - 3);
}

struct Disks {
    TempDir dir;
    std::string first = dir.file("first.img"), second = dir.file("second.img");
    bool ok = false;
    std::string log;
    Disks() {
        // two FAT16 partitions on the first disk, one on the second
        ok = makeSparseFile(first, 64 << 20) && makeSparseFile(second, 64 << 20);
        ToolResult r = runTool({"sfdisk", "-q", first}, "label: dos\n,30M,6\n,,6\n");
        ToolResult s = runTool({"sfdisk", "-q", second}, "label: dos\n,,6\n");
        ToolResult f = runTool({"mkfs.fat", "-F", "16", "--offset", "2048", first, "30720"});
        ok = ok && r.status == 0 && s.status == 0 && f.status == 0;
        log = r.output + s.output + f.output;
    }
    std::string drives() const { return first + "," + second; }
};

struct WindowRun {
    ToolResult result;
    std::string logText;
    std::string dump(const std::string& name) const { return readFile(dumps + "/" + name); }
    std::string dumps;
};

// Runs the window on the drives with the script; dumps and shots go to the folder.
WindowRun runWindow(const TempDir& dir, const std::string& drives, const std::string& script) {
    std::string file = dir.file("script");
    EXPECT_TRUE(writeFile(file, script + "quit\n"));
    runTool({"mkdir", "-p", dir.file("root")});
    setenv("VELNAR_WINDOW", "headless", 1);
    setenv("VELNAR_TEST_SCRIPT", file.c_str(), 1);
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", drives.c_str(), 1);
    setenv("DUPLORA_LANGUAGE", "#id", 1);
    WindowRun r;
    r.result = runTool({windowProgram()});
    r.dumps = dir.path();
    r.logText = readFile(dir.file("root/logs/duplora.log"));
    unsetenv("VELNAR_TEST_SCRIPT");
    setenv("DUPLORA_LANGUAGE", "en", 1);
    return r;
}

bool shows(const std::string& dump, const std::string& text) {
    return dump.find("\"" + text + "\"") != std::string::npos;
}

// The value the options dump of the copy set-up gives an option.
std::string optionValue(const std::string& log, u32 option) {
    size_t at = log.rfind("option nr = " + std::to_string(option) + "\n");
    if (at == std::string::npos) return "missing";
    size_t next = log.find("option nr", at + 12);
    std::string block = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    size_t v = block.find("-valueNr   = ");
    if (v == std::string::npos) return "undefined";
    return block.substr(v + 13, block.find('\n', v) - v - 13);
}

// Compares a part of the shot with the golden picture, or writes it.
void checkGolden(const std::string& shotPath, const char* name, s32 top) {
    Ref<Image> shot = PngFile::read(shotPath);
    ASSERT_TRUE(shot) << shotPath;
    std::string path = std::string(WINDOW_GOLDEN_DIR) + "/" + name;
    if (const char* u = std::getenv("DUPLORA_UPDATE_GOLDEN"); u && *u == '1') {
        ASSERT_TRUE(PngFile::write(shot, path));
        return;
    }
    Ref<Image> golden = PngFile::read(path);
    ASSERT_TRUE(golden) << path << " is missing: ninja duplora_goldens makes it";
    ASSERT_EQ(golden->size(), shot->size());
    u32 differ = 0;
    for (s32 y = top; y < s32(shot->height()); ++y)
        for (s32 x = 0; x < s32(shot->width()); ++x)
            if ((golden->pixel(x, y) & 0xFFFFFF) != (shot->pixel(x, y) & 0xFFFFFF)) ++differ;
    EXPECT_EQ(differ, 0u) << name << " differs from " << shotPath;
}

// The start dialog away, page 0 chosen as given, Next, and the drive list once the scan has ended.
const char* const START = "wait 300\nclicktext #196\nwait 100\n";
const char* const TO_PAGE_1 = "clicktext #2\nwaitfor first.img 30000\n";
// The first row of a selection page.
const char* const FIRST_ROW = "click 150 208\n";
// The first disk's FAT volume on the image target page, and the image's name typed.
const char* const IMAGE_ON_C = "clicktext FAT16\nclick 480 232\ntype Backup\n";
}

TEST(Window, StartShowsLogoOverviewAndPageZero) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string shot = disks.dir.file("page0.png");
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            "wait 300\ndump " + disks.dir.file("start.txt") + "\n" + "clicktext #196\nwait 100\ndump " +
                                disks.dir.file("page0.txt") + "\nshot " + shot + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    // the start dialog first, over the window
    std::string start = r.dump("start.txt");
    EXPECT_NE(start.find("Frame \"#186\""), std::string::npos) << start;
    std::string page0 = r.dump("page0.txt");
    EXPECT_EQ(page0.find("Frame \"#186\""), std::string::npos);
    // the overview with its heading, page 0's title and tiles, Next alone in the bar
    for (const char* text : {"#22", "#3", "#62", "#60", "#491", "#2"}) EXPECT_TRUE(shows(page0, text)) << text;
    EXPECT_FALSE(shows(page0, "#1")) << "Back shows on page 0";
    EXPECT_FALSE(shows(page0, "#4")) << "Start shows on page 0";
    EXPECT_NE(page0.find("CopyTypeSelector"), std::string::npos);
    checkGolden(shot, "window-page0.png", 0);
}

TEST(Window, PageChecksAnswerThroughTheirDialogs) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string huge = disks.dir.file("huge.img");
    // 2^32 blocks of 512 bytes, sparse
    ASSERT_TRUE(makeSparseFile(huge, u64(1) << 41));
    struct Case {
        const char* name;
        std::string drives;
        std::string script;
        std::string expected;  // a text of the dialog that answers, or of the page that stays
    } cases[] = {
        // nothing chosen on the source page: Next stays disabled
        {"nothing chosen", disks.drives(), std::string(START) + TO_PAGE_1 + "disabled #2\n", "#6"},
        // a drive source and a partition of the same drive as target
        {"same drive", disks.drives(),
         std::string(START) + "click 290 290\n" + TO_PAGE_1 + FIRST_ROW +
             "enabled #2\nclicktext #2\nwaitfor #9 5000\n" + FIRST_ROW + "clicktext #2\nwaitfor #326 5000\n",
         "#326"},
        // a source of 2^32 blocks
        {"too large", huge + "," + disks.first,
         std::string(START) + "clicktext #2\nwaitfor huge.img 30000\n" + FIRST_ROW +
             "clicktext #2\nwaitfor #524 5000\n",
         "#524"},
    };
    for (const Case& c : cases) {
        std::string dump = disks.dir.file("checks.txt");
        WindowRun r = runWindow(disks.dir, c.drives, c.script + "dump " + dump + "\n");
        EXPECT_EQ(r.result.status, 0) << c.name << ":\n" << r.result.output;
        std::string tree = readFile(dump);
        EXPECT_TRUE(shows(tree, c.expected)) << c.name << ":\n" << tree;
        // the check stayed on its page: the options page's title never showed
        EXPECT_FALSE(shows(tree, "#11")) << c.name;
    }
}

TEST(Window, ScanWaitShowsOnceHoweverOftenNextIsPressed) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            std::string(START) + "clicktext #2\nclicktext #2\nkey Enter\nclicktext #2\ndump " +
                                disks.dir.file("wait.txt") + "\nwaitfor first.img 30000\nwait 3000\ndump " +
                                disks.dir.file("page1.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string wait = r.dump("wait.txt");
    size_t first = wait.find("Frame \"#98\"");
    ASSERT_NE(first, std::string::npos) << wait;
    EXPECT_EQ(wait.find("Frame \"#98\"", first + 1), std::string::npos) << "two scan-wait dialogs";
    // the wizard moved on once: page 1, not page 2
    std::string page1 = r.dump("page1.txt");
    EXPECT_TRUE(shows(page1, "#6")) << page1;
    EXPECT_FALSE(shows(page1, "#8"));
    EXPECT_FALSE(shows(page1, "#99")) << "the scan-wait dialog stayed";
}

TEST(Window, WizardDriveCopyStoresItsOptionsAndEndsWithTheReport) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string shot = disks.dir.file("copypage.png");
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            std::string(START) + TO_PAGE_1 + FIRST_ROW + "clicktext #2\nwaitfor #8 5000\n" + FIRST_ROW +
                                "clicktext #2\nwaitfor #10 5000\nclicktext #2\nwaitfor #11 5000\nshot " + shot +
                                "\nclicktext #4\nwaitfor #110 5000\ndump " + disks.dir.file("confirm.txt") +
                                "\nclicktext #110\nwaitfor #74 150000\ndump " + disks.dir.file("end.txt") +
                                "\nclicktext #274\nwaitfor #371 20000\ndump " + disks.dir.file("alert.txt") +
                                "\nclicktext #371\nwaitfor #159 5000\ndump " + disks.dir.file("report.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    checkGolden(shot, "window-copypage.png", 148);
    // the wizard's copy: no defragmenting, the copy types of page 0, the alignment decided
    EXPECT_EQ(optionValue(r.logText, 53), "0");
    EXPECT_EQ(optionValue(r.logText, 37), "1");
    EXPECT_EQ(optionValue(r.logText, 38), "1");
    EXPECT_NE(optionValue(r.logText, 51), "undefined");
    // a good copy asks about the boot records, then reports
    EXPECT_NE(r.dump("end.txt").find("Frame \"#268\""), std::string::npos) << r.dump("end.txt");
    // the confirmation names source and target and warns of the overwrite
    std::string confirm = r.dump("confirm.txt");
    for (const char* t : {"#23", "#24", "#102", "#104"}) EXPECT_TRUE(shows(confirm, t)) << t << "\n" << confirm;
    // declined on a hosted drive copy: the target still gets a new disk
    // signature, and the alert shows the former one (the source's)
    u8 sourceId[4] = {}, targetId[4] = {};
    ASSERT_TRUE(readAt(disks.first, 0x1B8, sourceId, 4));
    ASSERT_TRUE(readAt(disks.second, 0x1B8, targetId, 4));
    EXPECT_NE(std::string(reinterpret_cast<char*>(sourceId), 4), std::string(reinterpret_cast<char*>(targetId), 4));
    ToolResult ids = runTool({"sfdisk", "--disk-id", disks.second});
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", targetId[3], targetId[2], targetId[1], targetId[0]);
    EXPECT_NE(ids.output.find(hex), std::string::npos) << ids.output;
    // and nothing else differs: cmp lists only the signature's bytes (1-based offsets)
    ToolResult diff = runTool({"cmp", "-l", disks.first, disks.second});
    EXPECT_FALSE(diff.output.empty());
    std::istringstream lines(diff.output);
    for (std::string line; std::getline(lines, line);) {
        u64 offset = std::strtoull(line.c_str(), nullptr, 10);
        EXPECT_TRUE(offset >= 0x1B9 && offset <= 0x1BC) << line;
    }
    std::string alert = r.dump("alert.txt");
    char former[16];
    std::snprintf(former, sizeof former, "%02X %02X %02X %02X ", sourceId[0], sourceId[1], sourceId[2], sourceId[3]);
    EXPECT_TRUE(shows(alert, former)) << alert;
    std::string report = r.dump("report.txt");
    EXPECT_TRUE(shows(report, "#159")) << report;
    EXPECT_TRUE(shows(report, "#157")) << report;
    // the second disk got the first one's partition table
    u8 source[66] = {}, target[66] = {};
    ASSERT_TRUE(readAt(disks.first, 0x1BE, source, sizeof source));
    ASSERT_TRUE(readAt(disks.second, 0x1BE, target, sizeof target));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(source), sizeof source),
              std::string(reinterpret_cast<char*>(target), sizeof target));
}

TEST(Window, ImageTargetGetsTheImageOptions) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    // the second disk into an image named on the page, on the first disk's first partition
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            std::string(START) + "click 290 350\n" + TO_PAGE_1 + "click 150 234\nclicktext #2\n" +
                                "waitfor #375 20000\n" + IMAGE_ON_C +
                                "clicktext #2\nwaitfor #435 5000\nclicktext #439\nwaitfor #10 5000\n"
                                "clicktext #2\nwaitfor #11 5000\n"
                                "clicktext #4\nwaitfor #110 5000\nclicktext #110\nwaitfor #5 60000\n");
    // the whole second disk does not fit onto the 30 MB volume: a warning, and the set-up goes on
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    struct Expect {
        u32 option;
        const char* value;
    } expected[] = {{38, "3"}, {50, "0"}, {31, "0"}, {56, "1"}, {55, "1"}, {52, "0"}, {53, "0"}};
    for (const Expect& e : expected) EXPECT_EQ(optionValue(r.logText, e.option), e.value) << "option " << e.option;
}

TEST(Window, RecommendedBootFixesAfterADriveCopyGiveANewDiskSignature) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            std::string(START) + TO_PAGE_1 + FIRST_ROW + "clicktext #2\nwaitfor #8 5000\n" + FIRST_ROW +
                                "clicktext #2\nwaitfor #10 5000\nclicktext #2\nwaitfor #11 5000\n"
                                "clicktext #4\nwaitfor #110 5000\nclicktext #110\nwaitfor #74 150000\n"
                                "clicktext #272\nwaitfor #159 20000\ndump " +
                                disks.dir.file("report.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string report = r.dump("report.txt");
    // the recommended fixes ran directly, without the alert
    EXPECT_TRUE(shows(report, "#153")) << report;
    u8 sourceId[4] = {}, targetId[4] = {};
    ASSERT_TRUE(readAt(disks.first, 0x1B8, sourceId, 4));
    ASSERT_TRUE(readAt(disks.second, 0x1B8, targetId, 4));
    EXPECT_NE(std::string(reinterpret_cast<char*>(sourceId), 4), std::string(reinterpret_cast<char*>(targetId), 4));
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", targetId[3], targetId[2], targetId[1], targetId[0]);
    ToolResult ids = runTool({"sfdisk", "--disk-id", disks.second});
    EXPECT_NE(ids.output.find(hex), std::string::npos) << ids.output;
}

// The options page's choices reach the copy through the store, as the
// command line's options do: verification clicked on is in the copy's
// set-up and in the overview, left alone it stays off.
TEST(Window, OptionsChosenOnPageThreeReachTheCopy) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    struct Case {
        const char* what;
        const char* clicks;
        const char* value;
        const char* overview;
    } cases[] = {
        {"verification off", "", "0", "#39=#82"},
        {"verification on", "clicktext #39\n", "1", "#39=#81"},
    };
    for (const Case& c : cases) {
        Disks disks;
        ASSERT_TRUE(disks.ok) << disks.log;
        WindowRun r = runWindow(disks.dir, disks.drives(),
                                std::string(START) + TO_PAGE_1 + FIRST_ROW + "clicktext #2\nwaitfor #8 5000\n" +
                                    FIRST_ROW + "clicktext #2\nwaitfor #10 5000\nwaitfor #39 5000\n" + c.clicks +
                                    "clicktext #2\nwaitfor #11 5000\nclicktext #4\nwaitfor #110 5000\n"
                                    "clicktext #110\nwaitfor #74 150000\ndump " +
                                    disks.dir.file("end.txt") + "\n");
        ASSERT_EQ(r.result.status, 0) << c.what << ":\n" << r.result.output;
        EXPECT_EQ(optionValue(r.logText, 2), c.value) << c.what;
        EXPECT_NE(r.dump("end.txt").find(c.overview), std::string::npos) << c.what << ":\n" << r.dump("end.txt");
    }
}
