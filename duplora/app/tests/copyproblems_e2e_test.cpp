// The copy-problems answer through the headless window in the "#id"
// language: after an aborted copy, a FanCopy whose small target is refused
// and a copy with write errors, the dialog's first button clears the disk
// structures of the targets that the copy wrote to, its second leads to the
// boot-record step (its fixes, or Skip with the signature-only step), and a
// target that the copy refused before its first write keeps every byte
// whatever the answer (cmp against a copy taken before).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

namespace {
constexpr u64 PART_START = 2048;
// Generous hang limits: the copies run in real time under the sanitizers.
constexpr const char* LONG = " 300000\n";

enum class Answer { Clear, Fix, Skip };

struct Scenario {
    const char* name;
    bool fanCopy;               // onto the second drive and a third one too small for the source
    u32 delayMs;                // a source slow from the first write on, so that the copy still runs when aborted
    bool badWrite;              // a block of the second drive that cannot be written
    std::string untilProblems;  // from the confirmed start to the problems dialog
    bool reached;               // the copy wrote to the second drive
};

// The value shown beside a caption of the copy page ("#12:" the sectors copied).
std::string rowValue(const std::string& dump, const std::string& caption) {
    size_t at = dump.find("Label \"" + caption + "\"");
    if (at == std::string::npos) return "missing";
    size_t label = dump.find("Label", dump.find('\n', at));
    size_t open = dump.find('"', label), end = dump.find('\n', label);
    if (open == std::string::npos || open > end) return "";
    return dump.substr(open + 1, dump.find('"', open + 1) - open - 1);
}

bool sectorZero(const std::string& drive, u64 lba) {
    std::string s = sectorsOf(drive, lba, 1);
    return !s.empty() && s.find_first_not_of('\0') == std::string::npos;
}
}  // namespace

TEST(CopyProblems, ClearingTakesOnlyWhatTheCopyWroteAndARefusedTargetKeepsEveryByte) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "cmp"}) REQUIRE_TOOL(tool);
    const std::string toOptions = std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n";
    const std::string start =
        "clicktext #2\nwaitfor #10 60000\nclicktext #2\nwaitfor #11 60000\nclicktext #4\n"
        "waitfor #110 60000\nclicktext #110\n";
    const Scenario scenarios[] = {
        // the source turns slow once the copy writes to the target (the drive
        // wrapper below): the abort comes when the copying page ("#76") counts
        // the first chunk's 2,048 sectors, a figure counted only once their
        // write is done, so the table among them is surely on the target. A
        // thousand sectors or more alone would not do: while planning, the
        // page counts the planning's progress, and the old table is cleared
        // before the first chunk is written.
        {"abort mid-copy", false, 3000, false,
         std::string("waitfor #76") + LONG + "waitfor 2#0048" + LONG +
             "clicktext #5\nwaitfor #112 60000\nclicktext #116\n",
         true},
        // refused before its first write: the copy error names the unusable target
        {"FanCopy, small target refused", true, 0, false, std::string("waitfor #447") + LONG + "clicktext #448\n",
         false},
        // the copy counts the write error and goes on to its end
        {"write errors", false, 0, true, "", true},
    };
    const Answer answers[] = {Answer::Clear, Answer::Fix, Answer::Skip};
    for (const Scenario& sc : scenarios) {
        for (Answer answer : answers) {
            std::string what = std::string(sc.name) + ", answer " + std::to_string(int(answer));
            Disks disks;
            ASSERT_TRUE(disks.ok) << disks.log;
            std::string third = disks.dir.file("third.img");
            ASSERT_TRUE(makeSparseFile(third, 32 << 20));
            ASSERT_EQ(runTool({"sfdisk", "-q", third}, "label: dos\n,,83\n").status, 0);
            // something on every target to see it kept or cleared
            for (const std::string& t : {disks.second, third})
                ASSERT_TRUE(writeAt(t, PART_START * 512, randomBytes(1 << 20, 5).data(), 1 << 20));
            std::string secondBefore = disks.dir.file("second.before"), thirdBefore = disks.dir.file("third.before");
            ASSERT_TRUE(writeFile(secondBefore, readFile(disks.second)));
            ASSERT_TRUE(writeFile(thirdBefore, readFile(third)));

            auto dump = [&](const char* name) { return "dump " + disks.dir.file(name) + "\n"; };
            std::string targets =
                sc.fanCopy ? "clicktext FanCopy\n" + std::string(DRIVE_2) + "click 150 247\n" : std::string(DRIVE_2);
            std::string script =
                toOptions + targets + start + sc.untilProblems + "waitfor #350" + LONG + dump("problems.txt");
            if (answer == Answer::Clear) {
                script += "clicktext #356\n";
            } else {
                script += "clicktext #357\nwaitfor #269" + std::string(LONG) + dump("finished.txt");
                script += answer == Answer::Fix ? "clicktext #272\n" : "clicktext #274\n";
                // the disk-identity alert only where a new signature was written
                if (answer == Answer::Skip && sc.reached)
                    script += "waitfor #368" + std::string(LONG) + dump("alert.txt") + "clicktext #371\n";
            }
            script += "waitfor #159" + std::string(LONG) + dump("report.txt");
            Ref<FaultBlockDev> source;
            HostDrives::DriveWrapper wrap = [&sc, &source](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
                if (number == 0 && sc.delayMs) return source = FaultBlockDev::create(drive);
                if (number == 1 && source) return testsupport::SlowsTheSourceOnWrite::create(drive, source, sc.delayMs);
                if (number == 1 && sc.badWrite) {
                    Ref<FaultBlockDev> bad = FaultBlockDev::create(drive);
                    bad->failWrite(PART_START + 4096);
                    return bad;
                }
                return drive;
            };
            std::string drives = disks.drives() + (sc.fanCopy ? "," + third : "");
            WindowRun r = runWindowWrapped(disks.dir, drives, script, wrap);
            ASSERT_EQ(r.result.status, 0) << what << ":\n" << r.result.output;

            // the dialog says what its buttons do, and the copy page what was copied
            std::string problems = r.dump("problems.txt");
            for (const char* text : {"#350", "#351", "#352", "#353", "#354", "#355", "#356", "#357"})
                EXPECT_TRUE(shows(problems, text)) << what << ": " << text << "\n" << problems;
            EXPECT_TRUE(shows(problems, "#74")) << what;
            if (sc.badWrite) { EXPECT_NE(rowValue(problems, "#17:"), "0") << what << "\n" << problems; }
            if (!sc.reached) {
                EXPECT_EQ(rowValue(problems, "#12:"), "0") << what << "\n" << problems;
                EXPECT_EQ(percentShown(problems), 0) << what << "\n" << problems;
            }
            if (answer != Answer::Clear) { EXPECT_TRUE(shows(r.dump("finished.txt"), "#269")) << what; }

            std::string report = r.dump("report.txt");
            if (sc.fanCopy) {
                ToolResult kept = runTool({"cmp", thirdBefore, third});
                EXPECT_EQ(kept.status, 0) << what << ": the refused target changed\n" << kept.output;
            }
            ToolResult same = runTool({"cmp", secondBefore, disks.second});
            if (!sc.reached) {
                EXPECT_EQ(same.status, 0) << what << ": the refused target changed\n" << same.output;
                EXPECT_TRUE(shows(report, sc.fanCopy ? "#158" : "#157")) << what << "\n" << report;
                EXPECT_EQ(report.find("#163"), std::string::npos) << what;
                continue;
            }
            EXPECT_NE(same.status, 0) << what << ": the copy wrote nothing";
            if (answer == Answer::Clear) {
                // the table and the copied volume's boot sector are gone, and the report names the target
                EXPECT_TRUE(sectorZero(disks.second, 0)) << what;
                EXPECT_TRUE(sectorZero(disks.second, PART_START)) << what;
                EXPECT_TRUE(shows(report, "#163 #2")) << what << "\n" << report;
            } else {
                // the half copy keeps its table: nothing was cleared
                EXPECT_NE(sfdiskEntry(disks.second, 1).first, 0u) << what;
                EXPECT_TRUE(shows(report, answer == Answer::Fix ? "#153" : "#157")) << what << "\n" << report;
            }
        }
    }
}
