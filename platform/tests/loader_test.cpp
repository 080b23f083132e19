/*
 * Checks how programs are started, from a host program with an argument vector up to a resize that
 * reports its progress while it runs. HostProcess hands back a run that is waited on directly,
 * while Binary hands back a number, which wait() exchanges for the exit status once.
 * Resize2fsProgress turns the tool's text into a percentage and lines; it is tested on made-up
 * output before a real shrink is followed over a connection.
 */
#include <gtest/gtest.h>
#include <string>
#include "platform/loader/Binary.h"
#include "platform/loader/Resize2fsBridge.h"
#include "platform/system/Chn.h"
#include "platform/system/Stream.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

TEST(Loader, HostProgramsRunWithAnArgumentVector) {
    ASSERT_FALSE(HostProcess::find("sh").empty());
    EXPECT_TRUE(HostProcess::find("no-such-program-here").empty());
    // An argument with shell syntax reaches the program as one plain word.
    Ref<ProgramRun> run = HostProcess::spawn(HostProcess::find("test"), {"test", "a;b", "=", "a;b"});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->wait(ALL_ONES32));
    EXPECT_EQ(run->exitStatus(), 0);
    run = HostProcess::spawn(HostProcess::find("sh"), {"sh", "-c", "exit 3"});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->wait(ALL_ONES32));
    EXPECT_EQ(run->exitStatus(), 3);
    run = HostProcess::spawn(HostProcess::find("sleep"), {"sleep", "1"});
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->wait(50));
    // A path that cannot be run has to fail in spawn itself, not later as an exit status.
    EXPECT_FALSE(HostProcess::spawn("/nonexistent/prog", {"prog"}));
}

TEST(Loader, PlatformNamesComeFromTheTable) {
    EXPECT_EQ(Binary::create("nosuch.exe"), 0u);
    EXPECT_EQ(Binary::wait(123456), -1);
    ASSERT_TRUE(findProgram(String::create("RESIZE2FS.EXE")));
    EXPECT_STREQ(findProgram(String::create("resize2fs.exe"))->hostName, "resize2fs");
    // The bridge checks its arguments and says so in its exit status.
    Ref<String> args[2] = {String::create("/dev/null"), String::create("x")};
    u32 run = Binary::create("resize2fs.exe", 16, args, 2);
    ASSERT_NE(run, 0u);
    EXPECT_EQ(Binary::wait(run), RESIZE_BAD_ARGUMENTS);
    EXPECT_EQ(Binary::wait(run), -1) << "a collected run is gone";
}

TEST(Loader, Resize2fsProgressFromItsOutput) {
    Resize2fsProgress p;
    // The tool draws 40 dashes, steps back over them with 40 backspaces and overwrites them with
    // X, so the count of X gives the progress within a pass.
    std::string bar = "Relocating blocks             " + std::string(40, '-') + std::string(40, '\b');
    std::string head = "resize2fs 1.47.0 (5-Feb-2023)\nResizing the filesystem on x to 6250 (4k) blocks.\n";
    p.feed(head.data(), head.size());
    EXPECT_EQ(p.percent(), 0u);
    // Pass 1 of 5 is done and 10 of 40 marks are drawn: (1 + 10 / 40) / 5 is 25 percent.
    std::string text = "Begin pass 2 (max = 3908)\n" + bar + "XXXXXXXXXX";
    p.feed(text.data(), text.size());
    EXPECT_EQ(p.percent(), 25u);  // pass 2 of 5, a quarter of its bar
    // The 30 missing marks end pass 2, and pass 3 has no mark yet: 2 / 5 is 40 percent. Its bar
    // comes with the next feed, so the state must last across calls.
    std::string more = std::string(30, 'X') + "\nBegin pass 3 (max = 1)\nScanning inode table          ";
    p.feed(more.data(), more.size());
    EXPECT_EQ(p.percent(), 40u);
    std::string last =
        std::string(40, '-') + std::string(40, 'X') + "\nBegin pass 5 (max = 9)\n" + std::string(80, 'X');
    p.feed(last.data(), last.size());
    EXPECT_EQ(p.percent(), 99u) << "100 only once the tool has ended";
    std::vector<std::string> lines = p.takeLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "resize2fs 1.47.0 (5-Feb-2023)");
    EXPECT_EQ(lines[3], "Relocating blocks");
    EXPECT_TRUE(p.takeLines().empty());
}

TEST(Loader, ResizeServesProgressToTheStartingThread) {
    REQUIRE_TOOL("mke2fs");
    REQUIRE_TOOL("debugfs");
    REQUIRE_TOOL("resize2fs");
    TempDir dir;
    std::string img = dir.file("v.img");
    ASSERT_TRUE(makeSparseFile(img, 64 << 20));
    ASSERT_EQ(runTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", img}).status, 0);
    // Files written and partly removed again leave data high up, so the shrink moves blocks.
    std::string blob(8000000, 'z');
    ASSERT_TRUE(writeFile(dir.file("blob"), blob));
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(runTool({"debugfs", "-w", "-R", "write " + dir.file("blob") + " f" + std::to_string(i), img}).status,
                  0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(runTool({"debugfs", "-w", "-R", "rm f" + std::to_string(i), img}).status, 0);
    Ref<MemOutStrm> debug = MemOutStrm::create();
    // In place before the run starts, so that the tool's lines end up in debug for the check near
    // the end.
    Debug::setOut(debug);
    Ref<String> args[3] = {String::create(img), String::create("50000"), String::create("offset=0")};
    u32 run = Binary::create("resize2fs.exe", 16, args, 3);
    ASSERT_NE(run, 0u);
    Ref<Con> con = Con::create("Resize2FSProgress", 2000);
    ASSERT_TRUE(con);
    u32 replies = 0, last = 0;
    bool rising = true;
    // A reply carries the percentage in one word, and a null reply ends the loop. Equal values in
    // a row are allowed, as the value may not have moved between two requests.
    for (Ref<InMsg> r = con->request(OutMsg::create(0)); r; r = con->request(OutMsg::create(0))) {
        ++replies;
        rising = rising && r->word() >= last && r->word() <= 100;
        last = r->word();
        Thd::sleep(5);
    }
    EXPECT_EQ(Binary::wait(run), 0) << debug->text();
    Debug::setOut(nullptr);
    EXPECT_GE(replies, 1u);
    EXPECT_TRUE(rising);
    EXPECT_NE(debug->text().find("Relocating blocks"), std::string::npos) << debug->text();
    // A forced check that changes nothing; status 0 means that it found no errors after the blocks
    // were moved.
    EXPECT_EQ(runTool({"e2fsck", "-fn", img}).status, 0);
}

}  // namespace
