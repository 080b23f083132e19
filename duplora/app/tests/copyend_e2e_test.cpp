// The copy page notices a copy's end when it comes, not at the next
// once-a-second tick: a small drive copy that ends before the first tick
// shows its end before that tick. The headless clock is the driver's: it is
// held from the start until the copy's threads have ended, however long the
// copy takes on the machine; then 900 ms of it pass, and the first tick,
// 1000 ms after the start, has not come.
#include <gtest/gtest.h>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

TEST(CopyEnd, ACopyThatEndsBeforeTheFirstTickShowsItsEndAtOnce) {
    REQUIRE_TOOL("sfdisk");
    TempDir dir;
    // one partition of random bytes on 4 MiB: no file system, nothing to resize
    std::string first = dir.file("first.img"), second = dir.file("second.img");
    ASSERT_TRUE(makeSparseFile(first, 4 << 20));
    ASSERT_TRUE(makeSparseFile(second, 4 << 20));
    ToolResult table = runTool({"sfdisk", "-q", first}, "label: dos\nstart=2048, type=83\n");
    ASSERT_EQ(table.status, 0) << table.output;
    std::string data = randomBytes(3 << 20, 7);
    ASSERT_TRUE(writeAt(first, 1 << 20, data.data(), data.size()));
    WindowRun r = runWindow(
        dir, first + "," + second,
        driveCopyToOptions() + START_FROM_OPTIONS + "waitthreads 60000\nwait 900\ndump " + dir.file("end.txt") + "\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    std::string end = r.dump("end.txt");
    EXPECT_TRUE(shows(end, "#74")) << end;
    EXPECT_EQ(percentShown(end), 100) << end;
    // the page's figures are the copy's last ones, and the target got the partition
    EXPECT_NE(r.logText.find("first progress tick, tick = "), std::string::npos);
    EXPECT_NE(r.logText.find("copy ended, tick = "), std::string::npos);
    ToolResult same = runTool({"cmp", "-i", "1048576", first, second});
    EXPECT_EQ(same.status, 0) << same.output;
}
