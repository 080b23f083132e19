// The window program keeps its debug channel off the terminal it was
// started from: unless VELNAR_DEBUG_FILE names a file, the channel goes to
// logs/debug.log under the platform root. A test script's verdict still
// reaches standard error.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

TEST(DebugChannel, TheWindowWritesItToItsLogFolderNotToTheTerminal) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    unsetenv("VELNAR_DEBUG_FILE");
    // the source page logs the drive of the chosen row on the debug channel when the wizard reads it
    WindowRun r = runWindow(disks.dir, disks.drives(),
                            std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    EXPECT_EQ(r.result.output.find("listIndex = "), std::string::npos) << r.result.output;
    EXPECT_EQ(r.result.output.find("ntfsdrv"), std::string::npos) << r.result.output;
    std::string debug = readFile(disks.dir.file("root/logs/debug.log"));
    EXPECT_NE(debug.find("listIndex = 0, drive = 0"), std::string::npos) << debug;

    WindowRun failed = runWindow(disks.dir, disks.drives(), std::string(START) + "clicktext nothing-shows-this\n");
    EXPECT_NE(failed.result.status, 0);
    EXPECT_NE(failed.result.output.find("test script line"), std::string::npos) << failed.result.output;
}
