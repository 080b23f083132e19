// The copy confirmation's lines and buttons on hosted image-file drives:
// sizes, source and target lines, the split pair list and the red warning.
#include "duplora/core/Formatters.h"
#include "duplora/dialogs/CopyConfirmDialog.h"
#include "DialogKit.h"
#include "DriveFixture.h"

namespace {
constexpr u32 WHOLE = CopyConfirmation::NO_PARTITION;

// One string for the whole dialog, so a test can compare it at once and print it on failure. The
// two-character prefix is red first, then bold, so a red bold line shows as "R " and an empty
// plain line as two blanks.
std::string render(const std::vector<MessageDialog::Line>& lines) {
    std::string s;
    for (const MessageDialog::Line& l : lines)
        s += std::string(l.colour == WARNING_COLOUR ? "R " : l.bold ? "B " : "  ") + l.text->str() + "\n";
    return s;
}

// The colour has to match as well: a red line is not found unless warning is true, and a line of
// another colour is not found when it is.
bool hasLine(const std::vector<MessageDialog::Line>& lines, const std::string& text, bool warning = false) {
    for (const MessageDialog::Line& l : lines)
        if (l.text->str() == text && (l.colour == WARNING_COLOUR) == warning) return true;
    return false;
}

class CopyConfirm : public DialogTest {
protected:
    static void SetUpTestSuite() {
        // This set-up hides the base class's, so it has to call it; the text ids and fonts must be
        // in place before captions are made.
        DialogTest::SetUpTestSuite();
        // 0: 200 MiB with two partitions, 1: the same size, 2: 100 MiB smaller, 3: 150 MiB.
        drives = new DriveFixture({{200, "2048,100000,c\n,,83\n"}, {200, ""}, {100, ""}, {150, ""}});
    }
    static void TearDownTestSuite() {
        // The fixture's destructor stops the drive thread and drops the drive list, so the next
        // suite can bring its own.
        delete drives;
        drives = nullptr;
    }
    // A copy of the whole of drive 0. targets must not be empty, as its first entry also becomes
    // the first target; both target lists get targetCount entries.
    static CopyConfirmation driveCopy(std::vector<u32> targets) {
        CopyConfirmation c;
        c.sourceDrive = 0;
        c.firstTargetDrive = targets[0];
        c.targetCount = u32(targets.size());
        c.targetDrives = targets;
        c.targetPartitions.assign(targets.size(), WHOLE);
        return c;
    }
    // Taken from the program's own formatter, because the image files lie in a temporary folder
    // whose path differs from run to run.
    static Ref<String> caption(u32 index) { return describeDriveCaption(DplHW::driveAt(index), index); }
    static DriveFixture* drives;
};
DriveFixture* CopyConfirm::drives = nullptr;

}  // namespace

TEST_F(CopyConfirm, DriveToDriveOfTheSameSizeAsksWithoutWarning) {
    std::vector<MessageDialog::Line> lines = copyConfirmLines(driveCopy({1}));
    std::string want =
        "B #23\n  #62: " + caption(0)->str() + "\n  \nB #24\n  #62: " + caption(1)->str() + "\n  \nB #102\nB #104\n";
    EXPECT_EQ(render(lines), want);
}

TEST_F(CopyConfirm, SmallerTargetWarnsInRedUnlessResized) {
    CopyConfirmation c = driveCopy({2});
    std::vector<MessageDialog::Line> lines = copyConfirmLines(c);
    EXPECT_TRUE(hasLine(lines, "#105", true)) << render(lines);
    // The number stands between two texts without blanks in the id language: #107, then 100, then
    // #108.
    EXPECT_TRUE(hasLine(lines, "#107100#108", true)) << render(lines);
    c.resizeAccepted = true;
    // No line may be red any more once the resize is accepted, whatever its text.
    EXPECT_EQ(render(copyConfirmLines(c)).find("R "), std::string::npos);

    // Several targets: the smallest one counts, and the drives are numbered.
    lines = copyConfirmLines(driveCopy({3, 2, 1}));
    // Drives are numbered from 1 and listed in ascending order: the indexes 3, 2, 1 come out as
    // #2, #3, #4.
    EXPECT_TRUE(hasLine(lines, "#63: #2, #3, #4")) << render(lines);
    EXPECT_TRUE(hasLine(lines, "#103")) << render(lines);
    EXPECT_TRUE(hasLine(lines, "#106", true)) << render(lines);
    // Of the targets with 150, 100 and 200 MiB the one with 100 gives the same figure as it does
    // alone, though it is not first in the list.
    EXPECT_TRUE(hasLine(lines, "#107100#108", true)) << render(lines);
}

TEST_F(CopyConfirm, ImageTargetEndsWithTheImageAndOverwritesNothing) {
    CopyConfirmation c = driveCopy({2});
    c.targetType = 3;
    c.firstTargetPartition = WHOLE;
    c.targetImageName = String::create("backup.img");
    std::vector<MessageDialog::Line> lines = copyConfirmLines(c);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text->str(), "Image: backup.img") << render(lines);
    // The search for "#10" covers #102 to #108 at once, the closing questions and warnings the
    // drive copies above show.
    EXPECT_EQ(render(lines).find("#10"), std::string::npos) << render(lines);
}

TEST_F(CopyConfirm, PartitionTargetsOnOneDriveAndOnSeveral) {
    CopyConfirmation c;
    c.sourceType = c.targetType = 2;
    c.sourcePartition = 0;
    c.firstTargetDrive = 1;
    c.firstTargetPartition = 2;
    c.targetCount = 3;
    c.targetDrives = {1, 1, 1};
    // Partitions count from 1 and are sorted too: 2, 0, 1 becomes #1, #2, #3. With a single target
    // drive its number is left out of the list.
    c.targetPartitions = {2, 0, 1};
    std::vector<MessageDialog::Line> lines = copyConfirmLines(c);
    EXPECT_TRUE(hasLine(lines, "#62: " + caption(1)->str())) << render(lines);
    EXPECT_TRUE(hasLine(lines, "#61: #1, #2, #3")) << render(lines);

    // Nine targets on three drives: five pairs, then four behind a filler as
    // wide as the label.
    c.targetCount = 9;
    // Over several drives each target is a pair of drive and partition, both counted from 1: drive
    // 1 with partition 0 reads #2:1.
    c.targetDrives = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    c.targetPartitions = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    lines = copyConfirmLines(c);
    EXPECT_TRUE(hasLine(lines, "#61: #2:1, #2:2, #2:3, #3:1, #3:2")) << render(lines);
    bool split = false;
    for (const MessageDialog::Line& l : lines) {
        const std::string& t = l.text->str();
        size_t at = t.find("#3:3, #4:1, #4:2, #4:3");
        // A second row starting at column 0 has no filler and does not count, so split stays false
        // and the test fails.
        if (at == std::string::npos || at == 0) continue;
        split = true;
        EXPECT_EQ(t.find_first_not_of('\x80'), at);
        // Measured in pixels, not characters, since the filler has to bring the second row's pairs
        // exactly under those of the first.
        Ref<WinFont> f = WinFont::create("dpl_n7.fnt");
        EXPECT_EQ(f->width(t.substr(0, at).c_str()), f->width("#61: "));
    }
    EXPECT_TRUE(split) << render(lines);
}

TEST_F(CopyConfirm, SourceAreaShowsItsSizeInMegabytes) {
    CopyConfirmation c = driveCopy({1});
    c.sourceArea = true;
    c.sourceAreaStart = 0;
    // The end block is included: 0 to 2047 are 2048 blocks, which at 512 bytes make 1 MB.
    c.sourceAreaEnd = 2047;
    EXPECT_TRUE(hasLine(copyConfirmLines(c), "#34: 0 #35 2047 (1 MB) ")) << render(copyConfirmLines(c));
    EXPECT_EQ(copyConfirmSizes(c).source, 2048u);
}

TEST_F(CopyConfirm, OnlyTheSecondButtonStartsTheCopy) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<ListenerRecorder> listener(new ListenerRecorder());
    // Each way out closes the dialog, so every round opens a new one; neither may reach the
    // listener.
    for (const char* key : {"clicktext #109", "key esc"}) {
        Ref<MessageDialog> d = showCopyConfirmDialog(parent, listener, driveCopy({1}));
        app->step();
        run(key);
        EXPECT_TRUE(listener->calls.empty()) << key;
        EXPECT_FALSE(d->isOpen()) << key;
    }
    Ref<MessageDialog> d = showCopyConfirmDialog(parent, listener, driveCopy({1}));
    app->step();
    run("clicktext #110");
    // The recorder writes both lock flags as digits, so "start 11" means read and write lock were
    // asked for. Comparing the whole list also shows that the copy started just once.
    EXPECT_EQ(listener->calls, std::vector<std::string>{"start 11"});
    EXPECT_FALSE(d->isOpen());
}
