// The message dialogs and their dispatcher, the scan wait: each answer
// reaches the application once, the close box and Esc take the "other"
// answer, and the scan wait is one dialog however often it is opened.
#include <gtest/gtest.h>
#include <cstdlib>
#include "duplora/core/DplHW.h"
#include "duplora/core/Resources.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/dialogs/ScanWaitDialog.h"
#include "platform/windowsvc/App.h"
#include "platform/windowsvc/TestDriver.h"

namespace {
struct Recorder : DialogListener, AppActions, BackListener {
    std::string calls;
    void dialogStartCopy(bool r, bool w) override { calls += "start" + std::to_string(r) + std::to_string(w) + " "; }
    void abortCopy() override { calls += "abort "; }
    void continueCopy() override { calls += "continue "; }
    void abortVerify() override { calls += "abortVerify "; }
    void continueVerify() override { calls += "continueVerify "; }
    void showCopyStatusReport() override { calls += "report "; }
    void newSession() override { calls += "new "; }
    void endSession() override { calls += "end "; }
    void copyFinished() override { calls += "finished "; }
    void removeMediaAndFinish() override { calls += "remove "; }
    void mbrHelperStep(bool o, bool d) override { calls += "mbr" + std::to_string(o) + std::to_string(d) + " "; }
    void answerCancel(bool g) override { calls += "answerCancel" + std::to_string(g) + " "; }
    void answerCopyProblems(bool w) override { calls += "problems" + std::to_string(w) + " "; }
    void copyEnded() override { calls += "ended "; }
    void startCopy() override { calls += "startCopy "; }
    void showCopyStatus() override { calls += "status "; }
    void setLogoAnimation(bool on) override { calls += "logo" + std::to_string(on) + " "; }
    void nextNoWait() override { calls += "nextNoWait "; }
};

struct Screen {
    Ref<App> app = App::getApp();
    Ref<TestDriver> driver = TestDriver::create();
    Ref<Frame> frame;
    Ref<Recorder> rec{new Recorder()};
    Screen() {
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        loadResources();
        frame = Frame::create(String::create("main"), 0);
        frame->setSize(640, 480);
        frame->setVisible(true);
        frame->activate();
        DialogDispatcher::instance()->setApplication(rec, rec);
    }
    ~Screen() { DialogDispatcher::instance()->setApplication(nullptr, nullptr); }
    void run(const std::string& line) {
        std::string error;
        EXPECT_TRUE(driver->runLine(line, error)) << line << ": " << error;
    }
    u32 shownFrames(const char* title) {
        u32 n = 0;
        for (const Ref<Frame>& f : Frame::stack())
            if (f->isVisible() && f->title() && f->title()->str() == title) ++n;
        return n;
    }
};
}

TEST(MessageDialogs, EveryAnswerOnceAndTheCloseBoxTakesTheOtherAnswer) {
    Screen s;
    struct Case {
        const char* name;
        std::function<void()> open;
        const char* title;
        std::string action;  // a script line that answers
        const char* calls;
    } cases[] = {
        {"cancel: continue", [&] { showCancelCopyDialog(s.frame, s.rec, false); }, "#111", "clicktext #115",
         "continue "},
        {"cancel: abort", [&] { showCancelCopyDialog(s.frame, s.rec, true); }, "#111", "clicktext #116", "abort "},
        {"cancel: Esc continues", [&] { showCancelCopyDialog(s.frame, s.rec, false); }, "#111", "key Esc", "continue "},
        {"verify: abort", [&] { showCancelVerifyDialog(s.frame, s.rec); }, "#117", "clicktext #122", "abortVerify "},
        {"quit: end", [&] { showQuitDialog(s.frame, s.rec, false); }, "#123", "clicktext #125", "end "},
        // without the start-over offer the second button leaves everything as it was
        {"quit: stay", [&] { showQuitDialog(s.frame, s.rec, false); }, "#123", "clicktext #126", ""},
        {"copy error: continue", [&] { showCopyErrorDialog(s.frame, 0x1001, 1, 1); }, "#440", "clicktext #448",
         "answerCancel1 "},
        {"copy error: Esc aborts", [&] { showCopyErrorDialog(s.frame, 0x1001, 1, 1); }, "#440", "key Esc",
         "answerCancel0 "},
        // a task that ended: any answer ends the copy
        {"ended task", [&] { showCopyErrorDialog(s.frame, 0x80001003, 3, 1); }, "#440", "clicktext #448", "ended "},
        {"problems: wipe", [&] { showCopyProblemsDialog(s.frame); }, "#348", "clicktext #356", "problems1 "},
        {"finished: Esc skips", [&] { showCopyFinishedDialog(s.frame, s.rec); }, "#268", "key Esc", "mbr01 "},
        {"write lock: retry", [&] { showWriteLockFailedDialog(s.frame, String::create("CD")); }, "#309",
         "clicktext #322", "start11 "},
        {"read lock: without", [&] { showReadLockFailedDialog(s.frame, String::create("C"), false, 1, 1); }, "#309",
         "clicktext #323", "start00 "},
        {"no source: only closes", [&] { showNoSourceDriveDialog(s.frame); }, "#222", "clicktext #224", ""},
    };
    for (const Case& c : cases) {
        s.rec->calls.clear();
        c.open();
        s.run("wait 50");
        EXPECT_EQ(s.shownFrames(c.title), 1u) << c.name;
        s.run(c.action);
        s.run("wait 50");
        EXPECT_EQ(s.rec->calls, c.calls) << c.name;
        EXPECT_EQ(s.shownFrames(c.title), 0u) << c.name << ": still shown";
    }
}

TEST(MessageDialogs, ADialogAnswersOnlyOnce) {
    Screen s;
    showCancelCopyDialog(s.frame, s.rec, false);
    s.run("wait 50");
    Ref<Frame> dialog;
    for (const Ref<Frame>& f : Frame::stack())
        if (f->isVisible() && f->title()->str() == "#111") dialog = f;
    ASSERT_TRUE(dialog);
    // the close box twice, then a button that is no longer shown
    dialog->requestClose();
    dialog->requestClose();
    s.run("wait 50");
    EXPECT_EQ(s.rec->calls, "continue ");
}

TEST(ScanWait, OneDialogAndOneTimerHoweverOftenOpened) {
    Screen s;
    setenv("DUPLORA_DRIVES", "/nonexistent-duplora-drive", 1);
    DplHW::startHwThread();
    DplHW::requestRescan();
    for (int i = 0; i < 3; ++i) showScanWaitDialog(s.frame, s.rec);
    s.run("wait 50");
    EXPECT_EQ(s.shownFrames("#98"), 1u);
    EXPECT_TRUE(scanWaitShown());
    DplHW::waitForScan();
    s.run("wait 3500");
    EXPECT_EQ(s.rec->calls, "nextNoWait ") << "the wizard went on once";
    EXPECT_EQ(s.shownFrames("#98"), 0u);
    EXPECT_FALSE(scanWaitShown());
}
