// The copy status report, the per-target results and the former disk
// signature, on hosted image-file drives.
#include "duplora/core/Formatters.h"
#include "duplora/core/TextTable.h"
#include "duplora/dialogs/CopyStatusReport.h"
#include "duplora/dialogs/DialogLines.h"
#include "DialogKit.h"
#include "DriveFixture.h"

namespace {
constexpr u32 WHOLE = 0xFFFFFFFF;

// The lines without the one-pixel pad characters, bold ones marked.
std::vector<std::string> plain(const std::vector<MessageDialog::Line>& lines) {
    // The number of pad characters depends on the font's widths, so tests of the wording drop
    // them. Colour is not kept here.
    std::vector<std::string> out;
    for (const MessageDialog::Line& l : lines) {
        std::string t;
        for (char c : l.text->str())
            if (c != '\x80') t += c;
        out.push_back((l.bold ? "B " : "") + t);
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

// For rows whose full text is known; hasPrefix serves those whose value varies, such as a caption
// with a temporary path.
bool has(const std::vector<std::string>& v, const std::string& line) {
    return std::find(v.begin(), v.end(), line) != v.end();
}
bool hasPrefix(const std::vector<std::string>& v, const std::string& p) {
    for (const std::string& x : v)
        if (x.compare(0, p.size(), p) == 0) return true;
    return false;
}

class CopyStatus : public DialogTest {
protected:
    static void SetUpTestSuite() {
        // The base set-up is hidden by this one and has to run first, for the id texts and the
        // fonts.
        DialogTest::SetUpTestSuite();
        drives = new DriveFixture({{64, ""}, {64, ""}, {32, ""}});
    }
    static void TearDownTestSuite() {
        delete drives;
        drives = nullptr;
    }
    // A finished copy without errors, which the tests then spoil field by field. All per-target
    // lists must have targetCount entries, so a test may write to an index below targets.
    static Ref<CopyReport> driveCopy(u32 targets) {
        Ref<CopyReport> r(new CopyReport());
        r->copyPassDone = true;
        r->sourceType = r->targetType = 1;
        r->bootFixSkipped = r->bootFixCustom = 1;
        r->sourceCaption = String::create("#1 SOURCE (64 MB)");
        r->targetCount = targets;
        r->severalTargets = targets > 1;
        for (u32 i = 0; i < targets; ++i) {
            // Drive 0 is the source, so targets alternate between drives 1 and 2: four targets
            // give 1, 2, 1, 2.
            r->targetDrives.push_back(1 + i % 2);
            r->targetPartitions.push_back(WHOLE);
            r->targetSectorsWritten.push_back(131072);
            r->targetWriteErrors.push_back(0);
            r->targetVerifyErrors.push_back(0);
            r->targetFailed.push_back(0);
        }
        // The total over all targets, in 64 bits: two targets give 262144.
        r->sectorsWritten = 131072ull * targets;
        r->elapsedSeconds = 75;
        return r;
    }
    static DriveFixture* drives;
};
DriveFixture* CopyStatus::drives = nullptr;
}  // namespace

TEST_F(CopyStatus, CleanDriveCopyShowsItsRowsWithoutVerifyErrors) {
    Ref<CopyReport> r = driveCopy(1);
    std::vector<std::string> lines = plain(copyStatusReportLines(r));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "B #128");
    EXPECT_EQ(lines[1], "B #149");
    EXPECT_EQ(lines[2], "B #157");
    EXPECT_TRUE(has(lines, "#62:#1 SOURCE (64 MB)")) << joined(lines);
    EXPECT_TRUE(hasPrefix(lines, "#62:#2 ")) << joined(lines);
    // The expected number goes through the same formatter, so the test does not depend on the
    // grouping sign.
    EXPECT_TRUE(has(lines, "#20:" + formatGrouped(131072)->str())) << joined(lines);
    EXPECT_TRUE(has(lines, "#16:0")) << joined(lines);
    EXPECT_TRUE(has(lines, "#17:0")) << joined(lines);
    EXPECT_TRUE(hasPrefix(lines, "#18:")) << joined(lines);
    // 131072 blocks of 512 bytes are 64 MB.
    EXPECT_TRUE(has(lines, "#492:64 MB")) << joined(lines);
    // Without a verify pass its error row is missing altogether; a 0 there would claim that a
    // check was made.
    EXPECT_FALSE(hasPrefix(lines, "#19:")) << joined(lines);
    EXPECT_FALSE(hasPrefix(lines, "#60:")) << joined(lines);
    EXPECT_FALSE(hasPrefix(lines, "#34:")) << joined(lines);

    // Verified: its headline and its row.
    r->verifyEnabled = r->verifyPassDone = 1;
    r->bootFixSkipped = r->bootFixCustom = 0;
    // The lines are built anew from the report's present fields, so one report can serve for both
    // states.
    lines = plain(copyStatusReportLines(r));
    EXPECT_EQ(lines[1], "B #141");
    EXPECT_EQ(lines[2], "B #153");
    EXPECT_TRUE(has(lines, "#19:0")) << joined(lines);
}

TEST_F(CopyStatus, LabelsAndNumbersLineUp) {
    // The raw lines are needed here, not plain(), because the pad characters are what makes the
    // widths equal.
    std::vector<MessageDialog::Line> lines = copyStatusReportLines(driveCopy(1));
    Ref<WinFont> f = WinFont::create("dpl_n7.fnt");
    std::vector<u32> numberRows;
    for (const MessageDialog::Line& l : lines) {
        const std::string& t = l.text->str();
        for (const char* id : {"#20:", "#16:", "#17:", "#18:", "#492:"})
            if (t.compare(0, std::string(id).size(), id) == 0) numberRows.push_back(f->width(t.c_str()));
    }
    // Stops the test when a row is missing, and so makes sure that the first entry read below
    // exists.
    ASSERT_EQ(numberRows.size(), 5u);
    for (u32 w : numberRows) EXPECT_EQ(w, numberRows[0]);
}

TEST_F(CopyStatus, TenPartitionTargetsSplitOverTwoRows) {
    Ref<CopyReport> r = driveCopy(10);
    r->sourceType = r->targetType = 2;
    // Two neighbouring targets share a partition index while the drive alternates: i = 4 is drive
    // 1, partition 2, shown as #2:3. A row holds five pairs, so ten targets fill two rows.
    for (u32 i = 0; i < 10; ++i) r->targetPartitions[i] = i / 2;
    std::vector<std::string> lines = plain(copyStatusReportLines(r));
    // The ids carry no blanks of their own, so those around the 10 are added by the report.
    EXPECT_EQ(lines[0], "B #131 10 #132");
    EXPECT_TRUE(has(lines, "#61:#2:1, #3:1, #2:2, #3:2, #2:3")) << joined(lines);
    EXPECT_TRUE(has(lines, "#3:3, #2:4, #3:4, #2:5, #3:5")) << joined(lines);
}

// The headline's texts bring their own blanks around the count: one blank each side.
TEST_F(CopyStatus, TheCountOfTargetsStandsBetweenSingleBlanks) {
    // These cases use the real language file. The French text is in Latin-1, and its literal is
    // split because the "e" of "es" would otherwise be read as one more digit of the hex escape.
    struct Case {
        const char* language;
        u32 targetType;
        const char* headline;
    } cases[] = {
        {"en", 1, "B Copied to 2 targets without errors."},
        {"de", 1, "B Kopiert auf 2 Ziele, ohne Fehler."},
        {"en", 3, "B Created 2 images without errors."},
        {"fr", 3,
         "B Cr\xE9\xE9"
         "es : 2 images, sans erreur."},
    };
    Ref<String> file = String::create("duplora.i18n.txt");
    for (const Case& c : cases) {
        // The text table is shared by the whole process, so each case replaces it before the
        // report is built.
        TextTable::setProgram(IniTextTable::create(file, String::create(c.language)));
        Ref<CopyReport> r = driveCopy(2);
        r->targetType = c.targetType;
        std::vector<std::string> lines = plain(copyStatusReportLines(r));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.headline) << c.language;
    }
    // Back to the id texts, which the other tests of this process compare with.
    TextTable::setProgram(IniTextTable::createIds(file));
}

TEST_F(CopyStatus, ImageTargetUsesTheImageTextsAndTheSourceBlockSize) {
    Ref<CopyReport> r = driveCopy(1);
    r->targetType = 3;
    r->targetImageName = String::create("backup");
    // 2097152 blocks of 512 bytes are 1024 MB. The target's own list still says 131072, or 64 MB,
    // so the row below proves that the total is used.
    r->sectorsWritten = 2097152;
    // An image has no drive to ask for a block size, so the source device gives it.
    r->sourceDevice = DplHW::driveAt(0);
    std::vector<std::string> lines = plain(copyStatusReportLines(r));
    EXPECT_EQ(lines[0], "B #129");
    EXPECT_EQ(lines[1], "B #150");
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(has(lines, "#491:backup")) << joined(lines);
    EXPECT_TRUE(has(lines, "#492:1024 MB")) << joined(lines);
}

TEST_F(CopyStatus, ProblemsAndUnfinishedCopiesSayWhatHappened) {
    Ref<CopyReport> r = driveCopy(2);
    r->writeErrors = 3;
    // The total and the target's own count are separate fields, and the test has to set both to
    // agree.
    r->targetWriteErrors[1] = 3;
    EXPECT_EQ(plain(copyStatusReportLines(r))[0], "B #137");
    // The write errors are still there: an unfinished pass takes precedence over them in the
    // headline.
    r->copyPassDone = false;
    EXPECT_EQ(plain(copyStatusReportLines(r))[0], "B #139");
}

TEST_F(CopyStatus, PerTargetResultsMarkFailedTargetsInRed) {
    Ref<CopyReport> r = driveCopy(3);
    // One target of each kind: 0 stays clean, 1 failed as a whole, 2 finished with write errors.
    r->targetFailed[1] = 1;
    r->targetWriteErrors[2] = 4;
    std::vector<TargetResult> rows = targetResults(r);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].colour, 0u);
    // Cell 4 holds the verdict, cell 1 the sectors written and cell 2 the write errors.
    EXPECT_EQ(rows[0].cells[4]->str(), "#488");
    EXPECT_EQ(rows[0].cells[1]->str(), formatGrouped(131072)->str());
    EXPECT_EQ(rows[1].colour, WARNING_COLOUR);
    EXPECT_EQ(rows[1].cells[4]->str(), "#486");
    EXPECT_EQ(rows[2].colour, WARNING_COLOUR);
    EXPECT_EQ(rows[2].cells[2]->str(), "4");
    EXPECT_EQ(rows[2].cells[4]->str(), "#487");
    // Target 2 now has neither errors nor a failure, yet without a finished pass it must not get
    // the verdict of a clean one.
    r->copyPassDone = false;
    r->targetWriteErrors[2] = 0;
    EXPECT_EQ(targetResults(r)[2].cells[4]->str(), "#489");
}

TEST_F(CopyStatus, ButtonsOpenTheResultsAndEndOrRestartTheSession) {
    Ref<ListenerRecorder> listener(new ListenerRecorder());
    // The dispatcher is one shared instance, so the recorder is taken out again at the end of the
    // test.
    DialogDispatcher::instance()->setApplication(listener, nullptr);
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<StdDialog> report = showCopyStatusReport(parent, listener, driveCopy(2), nullptr);
    app->step();
    run("clicktext #480");
    app->step();
    // The results open on top of the report, which stays shown and can still be answered after
    // they close.
    EXPECT_TRUE(report->isShown());
    EXPECT_TRUE(shows("#481"));
    EXPECT_TRUE(shows("#488"));
    run("clicktext #490");
    app->step();
    EXPECT_FALSE(shows("#481"));
    run("clicktext #159");
    EXPECT_FALSE(report->isShown());
    // The answer before closed the report, so the second button needs a new one.
    report = showCopyStatusReport(parent, listener, driveCopy(1), nullptr);
    app->step();
    run("clicktext #160");
    // Opening and closing the results has told the listener nothing; just the two session answers
    // arrive, in order.
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"new", "end"}));
    DialogDispatcher::instance()->setApplication(nullptr, nullptr);
}

// Needs neither drives nor fonts, hence no fixture. Each byte keeps its leading zero and is
// followed by a blank, the last one too: 0x0A gives "0A ", and four bytes give 12 characters.
TEST(MbrHelperResult, SignatureBytesAsTwoHexDigitsEach) {
    const u8 sig[4] = {0x0A, 0xB3, 0x00, 0xFF};
    EXPECT_EQ(signatureText(sig)->str(), "0A B3 00 FF ");
}
