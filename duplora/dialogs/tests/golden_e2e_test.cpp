// The copy confirmation, the status report and the help window compared
// with golden screenshots. DUPLORA_UPDATE_GOLDEN=1 writes them instead
// (ninja dialogs_goldens).
#include "duplora/dialogs/CopyConfirmDialog.h"
#include "duplora/dialogs/CopyStatusReport.h"
#include "duplora/dialogs/HelpViewer.h"
#include "DialogKit.h"
#include "DriveFixture.h"

namespace {
class DialogGolden : public DialogTest {
protected:
    // The base set-up runs first, so the language chosen here is the one in force when the texts
    // are loaded again. The pictures thus contain English wording, not text numbers.
    void SetUp() override {
        DialogTest::SetUp();
        setenv("DUPLORA_LANGUAGE", "en", 1);
        loadTexts();
    }
};
}  // namespace

TEST_F(DialogGolden, CopyConfirmationWithTheRedWarning) {
    DriveFixture drives({{200, ""}, {100, ""}}, true);
    Ref<Frame> parent = frame(0, 0, 640, 480);
    CopyConfirmation c;
    // Drive indexes start at 0, so 1 is the second drive of the fixture, the one of size 100. The
    // two lists hold one entry per target, matching targetCount.
    c.firstTargetDrive = 1;
    c.targetCount = 1;
    c.targetDrives = {1};
    c.targetPartitions = {CopyConfirmation::NO_PARTITION};
    Ref<MessageDialog> d = showCopyConfirmDialog(parent, nullptr, c);
    app->step();
    app->step();
    expectGolden(DIALOGS_GOLDEN_DIR, "copyconfirm.png");
    d->close();
}

TEST_F(DialogGolden, CopyStatusReport) {
    DriveFixture drives({{64, ""}, {64, ""}}, true);
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<CopyReport> r(new CopyReport());
    r->copyPassDone = r->verifyEnabled = r->verifyPassDone = 1;
    r->sourceType = r->targetType = 1;
    r->sourceCaption = String::create("#1 drive0.img (64 MB)");
    r->targetCount = 1;
    r->targetDrives = {1};
    r->targetPartitions = {0xFFFFFFFF};
    // 131072 sectors of 512 bytes are 67108864 bytes, the 64 MB of the drive named in the caption.
    r->sectorsWritten = 131072;
    r->elapsedSeconds = 83;
    r->bootFixSkipped = r->bootFixCustom = 0;
    Ref<StdDialog> d = showCopyStatusReport(parent, nullptr, r, nullptr);
    app->step();
    app->step();
    expectGolden(DIALOGS_GOLDEN_DIR, "copyreport.png");
    d->hide();
}

TEST_F(DialogGolden, HelpWindow) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    showHelpTopic(String::create("duplora.copytype.hlp"));
    app->step();
    app->step();
    expectGolden(DIALOGS_GOLDEN_DIR, "helpviewer.png");
    // The help window is reached through helpFrame() and not owned by the test, so it is hidden
    // here to keep it off the screen afterwards.
    helpFrame()->setVisible(false);
}
