// The window program driven headless in the "#id" language on fixture disks
// made with sfdisk and mkfs.fat: the start, the page checks and their
// dialogs, the scan wait, a whole drive copy and the options it stores.
// DUPLORA_UPDATE_GOLDEN=1 writes the golden screenshots instead (ninja duplora_goldens).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include "duplora/app/tests/WindowScript.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"

using namespace windowscript;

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

// The test driver is no part of the program: a copy of the program without
// the driver's library in its folder or ../lib refuses the script, saying why.
TEST(Window, AScriptWithoutTheDriverLibraryFailsWithAMessage) {
    TempDir dir;
    std::string bin = dir.file("bin");
    ASSERT_EQ(runTool({"mkdir", "-p", bin, dir.file("root")}).status, 0);
    ASSERT_EQ(runTool({"cp", windowProgram(), bin + "/duplora"}).status, 0);
    prepareWindow(dir, "/nonexistent-duplora-drive", "");
    WindowRun r = windowRunDone(dir, runTool({bin + "/duplora"}));
    EXPECT_EQ(r.result.status, 1) << r.result.output;
    EXPECT_NE(r.result.output.find("needs the test driver, libwintestdriver.so"), std::string::npos) << r.result.output;
}

TEST(Window, PageChecksAnswerThroughTheirDialogs) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string huge = disks.dir.file("huge.img");
    // 2^32 blocks of 512 bytes, sparse
    ASSERT_TRUE(makeSparseFile(huge, u64(1) << 41));
    // the second drive as a blank 64 MiB one of 4096-byte blocks
    auto fourKSecond = [](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
        if (number != 1) return drive;
        Ref<MemBlockDev> fourK = MemBlockDev::create(16384, 4096);
        fourK->setName(String::create("fourk.img"));
        return fourK;
    };
    struct Case {
        const char* name;
        std::string drives;
        std::string script;
        std::string expected;  // a text of the dialog that answers, or of the page that stays
        HostDrives::DriveWrapper wrap = nullptr;
        const char* logLine = nullptr;  // a line the log must hold
        bool staysOnPage = true;
    } cases[] = {
        // nothing chosen on the source page: Next is there, the check names what is missing
        {"nothing chosen", disks.drives(),
         std::string(START) + TO_PAGE_1 + "enabled #2\nclicktext #2\nwaitfor #223 60000\n", "#223"},
        // a drive source: the partitions of that drive cannot be chosen as the target
        {"same drive", disks.drives(),
         std::string(START) + "click 290 290\n" + TO_PAGE_1 + DRIVE_1 + "enabled #2\nclicktext #2\nwaitfor #9 60000\n",
         "#9"},
        // a source of 2^32 blocks
        {"too large", huge + "," + disks.first,
         std::string(START) + "clicktext #2\nwaitfor huge.img 60000\n" + DRIVE_1 + "clicktext #2\nwaitfor #524 60000\n",
         "#524"},
        // the area boxes of the options page stay disabled in every wizard
        // set-up, so that no area, inverted or not, reaches the check
        {"no area to invert", disks.drives(), driveCopyToOptions() + "disabled #50\nclick 356 273\ntype 9\n", "#10"},
        // a target of 4096-byte blocks: with LeanCopy on the check refuses it ...
        {"block sizes differ", disks.drives(), driveCopyToOptions() + LEAN_ON + "clicktext #2\nwaitfor #593 60000\n",
         "#593", fourKSecond},
        // ... a full copy with the gaps between partitions goes on, without the area analysis
        {"block sizes differ, full copy", disks.drives(), driveCopyToOptions() + "clicktext #2\nwaitfor #11 60000\n",
         "#11", fourKSecond, nullptr, false},
        // F1 opens the page's help topic, on page 0 before anything has the focus as on page 1
        {"F1 on page 0", disks.drives(), std::string(START) + "key F1\nwait 200\n", "#83", nullptr,
         "help topic: duplora.copytype.hlp\n"},
        {"F1 on page 1", disks.drives(), std::string(START) + TO_PAGE_1 + "key F1\nwait 200\n", "#83", nullptr,
         "help topic: duplora.srcdrv.hlp\n"},
        // Esc asks whether to end the program
        {"Esc on page 0", disks.drives(), std::string(START) + "key Esc\nwaitfor #124 60000\n", "#124"},
    };
    for (const Case& c : cases) {
        std::string dump = disks.dir.file("checks.txt");
        std::string script = c.script + "dump " + dump + "\n";
        WindowRun r =
            c.wrap ? runWindowWrapped(disks.dir, c.drives, script, c.wrap) : runWindow(disks.dir, c.drives, script);
        EXPECT_EQ(r.result.status, 0) << c.name << ":\n" << r.result.output;
        std::string tree = readFile(dump);
        EXPECT_TRUE(shows(tree, c.expected)) << c.name << ":\n" << tree;
        if (c.logLine) { EXPECT_NE(r.logText.find(c.logLine), std::string::npos) << c.name << ":\n" << r.logText; }
        // the check stayed on its page: the copy page's title never showed
        if (c.staysOnPage) { EXPECT_FALSE(shows(tree, "#11")) << c.name; }
        if (std::string(c.name) != "same drive") continue;
        // header rows and the source drive's volumes are disabled, the other drive's volume is not
        std::istringstream rows(tree);
        u32 enabled = 0, disabled = 0;
        for (std::string line; std::getline(rows, line);) {
            if (line.find("TextRow") == std::string::npos) continue;
            bool off = line.find(" disabled") != std::string::npos;
            if (line.find("first.img") != std::string::npos || line.find("C:") != std::string::npos ||
                line.find("D:") != std::string::npos) {
                EXPECT_TRUE(off) << line;
            }
            off ? ++disabled : ++enabled;
        }
        EXPECT_EQ(enabled, 1u) << tree;
        EXPECT_EQ(disabled, 4u) << tree;
    }
}

TEST(Window, ScanWaitShowsOnceHoweverOftenNextIsPressed) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            std::string(START) + "clicktext #2\nclicktext #2\nkey Enter\nclicktext #2\ndump " +
                                disks.dir.file("wait.txt") + "\nwaitfor first.img 60000\nwait 3000\ndump " +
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
                            std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n" + DRIVE_2 +
                                "clicktext #2\nwaitfor #10 60000\nclicktext #2\nwaitfor #11 60000\nshot " + shot +
                                "\nclicktext #4\nwaitfor #110 60000\ndump " + disks.dir.file("confirm.txt") +
                                "\nclicktext #110\nwaitfor #74 150000\ndump " + disks.dir.file("end.txt") +
                                "\nclicktext #274\nwaitfor #371 60000\ndump " + disks.dir.file("alert.txt") +
                                "\nclicktext #371\nwaitfor #159 60000\ndump " + disks.dir.file("report.txt") + "\n");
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
    u8 sourceId[4] = {};
    ASSERT_TRUE(readAt(disks.first, 0x1B8, sourceId, 4));
    EXPECT_NE(diskSignature(disks.first), diskSignature(disks.second));
    EXPECT_NE(runTool({"sfdisk", "--disk-id", disks.second}).output.find(diskSignature(disks.second)),
              std::string::npos);
    // and nothing else differs: cmp lists only the signature's bytes
    std::vector<u64> differ = differingOffsets(disks.first, disks.second);
    EXPECT_FALSE(differ.empty());
    for (u64 at : differ) EXPECT_TRUE(at >= 0x1B8 && at <= 0x1BB) << at;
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
                                "waitfor #375 60000\n" + IMAGE_ON_C +
                                "clicktext #2\nwaitfor #435 60000\nclicktext #439\nwaitfor #10 60000\n"
                                "clicktext #2\nwaitfor #11 60000\n"
                                "clicktext #4\nwaitfor #110 60000\nclicktext #110\nwaitfor #5 60000\n");
    // the whole second disk does not fit onto the 30 MB volume: a warning, and the set-up goes on
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    struct Expect {
        u32 option;
        const char* value;
    } expected[] = {{38, "3"}, {50, "0"}, {31, "0"}, {56, "1"}, {55, "1"}, {52, "0"}, {53, "0"}};
    for (const Expect& e : expected) EXPECT_EQ(optionValue(r.logText, e.option), e.value) << "option " << e.option;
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
                                std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n" +
                                    DRIVE_2 + "clicktext #2\nwaitfor #10 60000\nwaitfor #39 60000\n" + c.clicks +
                                    "clicktext #2\nwaitfor #11 60000\nclicktext #4\nwaitfor #110 60000\n"
                                    "clicktext #110\nwaitfor #74 150000\ndump " +
                                    disks.dir.file("end.txt") + "\n");
        ASSERT_EQ(r.result.status, 0) << c.what << ":\n" << r.result.output;
        EXPECT_EQ(optionValue(r.logText, 2), c.value) << c.what;
        EXPECT_NE(r.dump("end.txt").find(c.overview), std::string::npos) << c.what << ":\n" << r.dump("end.txt");
    }
}

// A running copy: its page moves on with the clock, cancelling asks and
// holds it, Continue goes on, Abort ends it with the problems dialog and
// a report that says the copy did not finish. The source turns slow once
// the copy writes, so that the copy is still under way at each step.
TEST(Window, CancelAsksContinueResumesAndAbortReportsTheUnfinishedCopy) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    auto dump = [&](const char* name) { return "dump " + disks.dir.file(name) + "\n"; };
    // after Continue the script waits for the percentage to move on
    WindowRun r = runWindowWrapped(
        disks.dir, disks.drives(),
        std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n" + DRIVE_2 +
            "clicktext #2\nwaitfor #10 60000\nclicktext #2\nwaitfor #11 60000\nclicktext #4\n"
            "waitfor #110 60000\nclicktext #110\nwaitfor #76 60000\nwait 1000\n" +
            dump("running.txt") + "clicktext #5\nwaitfor #112 60000\n" + dump("asked.txt") + "wait 1000\n" +
            dump("held.txt") + "clicktext #115\nwaitchange % 60000\n" + dump("resumed.txt") +
            "clicktext #5\nwaitfor #112 60000\nclicktext #116\n"
            "waitfor #350 60000\n" +
            dump("problems.txt") + "clicktext #356\nwaitfor #139 60000\n" + dump("report.txt"),
        slowSourceOnceCopying(200));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string running = r.dump("running.txt"), asked = r.dump("asked.txt"), held = r.dump("held.txt");
    std::string resumed = r.dump("resumed.txt");
    // while it runs the page shows the sectors, the percentage, the status and the cancel button
    EXPECT_TRUE(shows(running, "#76")) << running;
    EXPECT_TRUE(shows(running, "#5")) << running;
    EXPECT_GE(percentShown(running), 0) << running;
    // the question stops the figures until it is answered
    EXPECT_NE(asked.find("Frame \"#111\""), std::string::npos) << asked;
    EXPECT_EQ(percentShown(held), percentShown(asked)) << held;
    // Continue: the copy goes on, the figures with it
    EXPECT_EQ(resumed.find("Frame \"#111\""), std::string::npos) << resumed;
    EXPECT_NE(percentShown(resumed), percentShown(held)) << resumed;
    EXPECT_TRUE(shows(resumed, "#5")) << "the copy ended before it could be aborted:\n" << resumed;
    // Abort: the copy ended with the problems dialog, the page says it stopped
    std::string problems = r.dump("problems.txt");
    EXPECT_NE(problems.find("Frame \"#348\""), std::string::npos) << problems;
    EXPECT_TRUE(shows(problems, "#74")) << problems;
    EXPECT_TRUE(shows(problems, "#4")) << problems;
    // the report's headline: the copy did not finish
    std::string report = r.dump("report.txt");
    EXPECT_TRUE(shows(report, "#139")) << report;
    EXPECT_FALSE(shows(report, "#128")) << report;
}

// A copy onto two drives at once: the report's results list each target
// in a row of its own, and both targets get the source's partitions.
TEST(Window, FanCopyReportsOneResultRowPerTarget) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string third = disks.dir.file("third.img");
    ASSERT_TRUE(makeSparseFile(third, 64 << 20));
    WindowRun r = runWindow(disks.dir, disks.drives() + "," + third,
                            std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n" +
                                "clicktext FanCopy\n" + DRIVE_2 +
                                "click 150 246\nclicktext #2\nwaitfor #10 60000\n"
                                "clicktext #2\nwaitfor #11 60000\nclicktext #4\nwaitfor #110 60000\nclicktext #110\n"
                                "waitfor #74 150000\nclicktext #272\nwaitfor #159 60000\nclicktext #480\n"
                                "waitfor #488 60000\ndump " +
                                disks.dir.file("results.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string results = r.dump("results.txt");
    size_t table = results.find("Frame \"#480\"");
    ASSERT_NE(table, std::string::npos) << results;
    results = results.substr(table);
    auto count = [&](const std::string& text) {
        u32 n = 0;
        for (size_t at = results.find(text); at != std::string::npos; at = results.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\"" + disks.second + "\""), 1u) << results;
    EXPECT_EQ(count("\"" + third + "\""), 1u) << results;
    EXPECT_EQ(count(disks.first), 0u) << results;
    EXPECT_EQ(count("\"#488\""), 2u) << results;
    u8 source[66] = {}, target[66] = {};
    ASSERT_TRUE(readAt(disks.first, 0x1BE, source, sizeof source));
    for (const std::string& t : {disks.second, third}) {
        ASSERT_TRUE(readAt(t, 0x1BE, target, sizeof target));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(source), sizeof source),
                  std::string(reinterpret_cast<char*>(target), sizeof target))
            << t;
    }
}

// SIGTERM from the host ends the program at once, through its own end of
// the session, while the script still waits for a text that never shows.
TEST(Window, TheHostsEndSignalEndsTheProgram) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    std::string script = disks.dir.file("script");
    // the dump says that the program runs the script, with its handlers in place
    std::string running = disks.dir.file("running.txt");
    ASSERT_TRUE(
        writeFile(script, std::string(START) + "dump " + running + "\nwaitfor nothing-shows-this 600000\nquit\n"));
    runTool({"mkdir", "-p", disks.dir.file("root")});
    std::string log = disks.dir.file("root/logs/duplora.log");
    std::string program = windowProgram(), drives = disks.drives();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VELNAR_WINDOW", "headless", 1);
        setenv("VELNAR_TEST_SCRIPT", script.c_str(), 1);
        setenv("VELNAR_ROOT", disks.dir.file("root").c_str(), 1);
        setenv("DUPLORA_DRIVES", drives.c_str(), 1);
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    bool ended = false;
    auto reaped = [&] { return ended || (ended = waitpid(child, &status, WNOHANG) == child); };
    bool signalled = waitUntil([&] { return !readFile(running).empty() || reaped(); }) && !ended;
    if (signalled) {
        kill(child, SIGTERM);
        waitUntil(reaped);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(signalled) << "the program did not run its script:\n" << readFile(log);
    ASSERT_TRUE(ended) << "SIGTERM did not end the program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(readFile(log).find("the host asked the program to end"), std::string::npos) << readFile(log);
}
