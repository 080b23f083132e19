// The resize question of a drive copy: a target that holds every partition
// where it stands goes straight on; one that cuts a partition asks.
#include "WindowScript.h"

using namespace windowscript;

namespace {
constexpr u64 MIB = 1 << 20;
}  // namespace

// The source has a gap between its partitions and free space at its end,
// more than the table overhead counted per partition.
TEST(WizardResizeQuestion, OnlyATargetThatCutsAPartitionAsks) {
    for (const char* tool : {"sfdisk", "mkfs.fat"}) REQUIRE_TOOL(tool);
    struct Case {
        const char* what;
        u64 targetSize;
        bool asks;
    } cases[] = {
        {"same size", 64 * MIB, false},
        {"smaller, cutting the second partition", 48 * MIB, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string first = dir.file("first.img"), second = dir.file("second.img");
        ASSERT_TRUE(makeSparseFile(first, 64 * MIB) && makeSparseFile(second, c.targetSize));
        ToolResult t =
            runTool({"sfdisk", "-q", first}, "label: dos\nstart=2048,size=30M,type=6\nstart=40M,size=10M,type=6\n");
        ASSERT_EQ(t.status, 0) << t.output;
        ToolResult f = runTool({"mkfs.fat", "-F", "16", "--offset", "2048", first, "30720"});
        ASSERT_EQ(f.status, 0) << f.output;
        std::string after = dir.file("after.txt");
        // the dump once the answer shows: the question, or the overview page that comes without it
        std::string answer = c.asks ? "waitfor #550 60000\n" : "waitfor #11 60000\n";
        std::string rest = c.asks ? "" : "clicktext #4\nwaitfor #110 60000\n";
        WindowRun r = runWindow(dir, first + "," + second,
                                driveCopyToOptions() + "clicktext #2\n" + answer + "dump " + after + "\n" + rest);
        ASSERT_EQ(r.result.status, 0) << c.what << ":\n" << r.result.output;
        EXPECT_EQ(shows(readFile(after), "#550"), c.asks) << c.what;
    }
}
