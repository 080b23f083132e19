// scripts/demo --window where no window can show: it says why and ends
// with a failure before building anything, never waiting for a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "tests/support/TestSupport.h"

using namespace testsupport;

TEST(Demo, WindowWithoutADisplayTellsWhyAndFails) {
    struct Case {
        const char* what;
        const char* display;  // null: unset
        const char* expected;
    } cases[] = {
        {"no display", nullptr, "no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {"a display that does not answer", ":none", "the display :none does not answer"},
    };
    std::string demo = std::string(DUPLORA_SOURCE_DIR) + "/scripts/demo";
    for (const Case& c : cases) {
        if (c.display && !haveTool("xdotool")) {
            ADD_FAILURE() << "xdotool is needed (scripts/install-deps installs it)";
            continue;
        }
        TempDir dir;
        std::vector<std::string> argv = {"env", "-u",      "WAYLAND_DISPLAY",
                                         "-u",  "DISPLAY", "DEMO_DIR=" + dir.file("demo")};
        if (c.display) argv.push_back(std::string("DISPLAY=") + c.display);
        argv.insert(argv.end(), {"bash", demo, "--window"});
        ToolResult r = runTool(argv);
        EXPECT_EQ(r.status, 1) << c.what << ":\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << ":\n" << r.output;
        // it ended before the build and the sample disks
        EXPECT_EQ(r.output.find("Building"), std::string::npos) << c.what << ":\n" << r.output;
        struct stat st;
        EXPECT_NE(stat(dir.file("demo").c_str(), &st), 0) << c.what;
    }
    // an unknown option is named with the usage
    ToolResult r = runTool({"bash", demo, "--windows"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("usage: scripts/demo [--window]"), std::string::npos) << r.output;
}
