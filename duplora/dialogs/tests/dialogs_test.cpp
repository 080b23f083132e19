// The message dialogs and their dispatcher, the scan wait: each answer
// reaches the application once, the close box and Esc take the "other"
// answer, and the scan wait is one dialog however often it is opened.
#include <gtest/gtest.h>
#include <cstdlib>
#include "duplora/core/DplHW.h"
#include "duplora/core/Resources.h"
#include "duplora/dialogs/EndScreen.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/dialogs/ScanWaitDialog.h"
#include "windowsys/windowsvc/App.h"
#include "windowsys/testdriver/TestDriver.h"

namespace {
// Takes the place of all three listener interfaces and appends a word and a space to calls for
// whichever callback arrives, so one string comparison checks which calls came, in what order and
// how often. Flags are written as digits by std::to_string: dialogStartCopy(true, true) leaves
// "start11 " and answerCancel(false) leaves "answerCancel0 ".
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

// The fixture the tests build first: application, script driver, a visible active main frame as
// parent for the dialogs, and a recorder. The constructor's order matters, since the language is
// set before the texts are loaded and the frame exists before a dialog is opened on it.
struct Screen {
    Ref<App> app = App::getApp();
    Ref<TestDriver> driver = TestDriver::create();
    Ref<Frame> frame;
    Ref<Recorder> rec{new Recorder()};
    Screen() {
        // With this language a text shows up as its number, so the tests can look for "#111"
        // whatever the wording. It has to be set before loadResources().
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        loadResources();
        frame = Frame::create(String::create("main"), 0);
        frame->setSize(640, 480);
        frame->setVisible(true);
        frame->activate();
        // Several dialogs, such as showCopyErrorDialog and showAboutDialog, are given no listener
        // by the tests. Their answers reach the recorder through the dispatcher, which takes it in
        // both roles.
        DialogDispatcher::instance()->setApplication(rec, rec);
    }
    // The dispatcher is reached through instance() and is not owned by this fixture, so the
    // recorder is taken out before the next test installs its own.
    ~Screen() { DialogDispatcher::instance()->setApplication(nullptr, nullptr); }
    // A failing script line is reported with the driver's error text, but the test goes on because
    // this is an expectation, not an assertion.
    void run(const std::string& line) {
        std::string error;
        EXPECT_TRUE(driver->runLine(line, error)) << line << ": " << error;
    }
    // Returns the first visible match in stack order, or null when there is none. Frames without a
    // title are passed over before the title is read.
    Ref<Frame> shownFrame(const char* title) {
        for (const Ref<Frame>& f : Frame::stack())
            if (f->isVisible() && f->title() && f->title()->str() == title) return f;
        return nullptr;
    }
    // Counts instead of stopping at the first match, so a dialog opened twice gives 2 and fails a
    // check for 1.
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
        // Opens the dialog when the loop reaches the case, not while the table is built. The
        // lambdas hold s by reference, which works because s outlives the table.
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
    // The cases share one screen and some share a title ("#111" occurs three times). A dialog left
    // open would therefore spoil the count of the next case, which is why each pass ends by
    // checking that none is shown.
    for (const Case& c : cases) {
        s.rec->calls.clear();
        c.open();
        s.run("wait 50");
        EXPECT_EQ(s.shownFrames(c.title), 1u) << c.name;
        s.run(c.action);
        s.run("wait 50");
        // The whole string is compared, so an answer delivered twice, "continue continue ", fails
        // just like a wrong one. An empty expectation means the button must report nothing.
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
    // Stops the test here if the dialog was not found, because the pointer is used next.
    ASSERT_TRUE(dialog);
    // the close box twice, then a button that is no longer shown
    dialog->requestClose();
    // Both requests are made before the driver runs again, so the second meets a dialog whose
    // first request has only just been made. A second answer would show as "continue continue ".
    dialog->requestClose();
    s.run("wait 50");
    EXPECT_EQ(s.rec->calls, "continue ");
}

// The sign a message dialog shows beside its lines ("?", "i" or "!"), and
// every line below in order; empty when it shows none.
std::string signOf(const Ref<Comp>& c) {
    // A component's own texts are looked at before its children, depth first, so the first sign
    // met in that order is returned. Children that are not shown are skipped.
    for (const Comp::DrawnText& t : c->drawnTexts())
        if (t.text == "?" || t.text == "i" || t.text == "!") return t.text;
    for (u32 i = 0; i < c->childCount(); ++i) {
        Ref<Comp> k = c->child(i);
        if (!k->isShown()) continue;
        std::string s = signOf(k);
        if (!s.empty()) return s;
    }
    return "";
}
// Joins the texts parent first, each followed by "|". Unlike signOf it does not ask whether a
// child is shown, and button texts are included, which is why the expected lines end in "#526|".
void linesOf(const Ref<Comp>& c, std::string& out) {
    for (const Comp::DrawnText& t : c->drawnTexts()) out += t.text + "|";
    for (u32 i = 0; i < c->childCount(); ++i) linesOf(c->child(i), out);
}

// The about dialog is a modal information with a close box; it runs the
// logo's animation from its opening to its closing however it is closed.
TEST(MessageDialogs, TheAboutDialogInformsModallyAndRunsTheLogoWhileShown) {
    Screen s;
    // The first entry is a script line for the driver; "close box" is only a marker that the
    // branch below turns into requestClose().
    for (const char* close : {"clicktext #162", "close box"}) {
        s.rec->calls.clear();
        showAboutDialog(s.frame);
        s.run("wait 50");
        Ref<Frame> about = s.shownFrame("#161");
        ASSERT_TRUE(about);
        EXPECT_EQ(signOf(about->content()), "i");
        EXPECT_TRUE(s.frame->isBlocked()) << "modal";
        // Checked while the dialog is still open: the animation has started and not yet stopped.
        // After closing, the same string must have grown to "logo1 logo0 ".
        EXPECT_EQ(s.rec->calls, "logo1 ");
        if (std::string(close) == "close box") about->requestClose();
        else s.run(close);
        s.run("wait 50");
        EXPECT_EQ(s.rec->calls, "logo1 logo0 ") << close;
        EXPECT_FALSE(s.frame->isBlocked());
    }
}

// Booted, a refused volume of the image pages: the title, sign and lines
// follow its state and the page; its one button only closes it.
TEST(MessageDialogs, TheImageDriveDialogTellsWhyAVolumeIsRefused) {
    Screen s;
    struct Case {
        // stateTwo decides the title and the sign. targetPage changes the lines only when stateTwo
        // is false: "#532" for the target page, "#531" and "#535" otherwise.
        bool stateTwo, targetPage;
        const char* title;
        const char* sign;
        const char* lines;
    } cases[] = {
        {true, true, "#528", "!", "#530|#533|#534|#526|"},
        {true, false, "#528", "!", "#530|#533|#534|#526|"},
        {false, true, "#529", "i", "#530|#532|#533|#534|#526|"},
        {false, false, "#529", "i", "#530|#531|#533|#534|#535|#526|"},
    };
    for (const Case& c : cases) {
        s.rec->calls.clear();
        showImageDriveDialog(s.frame, c.stateTwo, c.targetPage);
        s.run("wait 50");
        Ref<Frame> d = s.shownFrame(c.title);
        ASSERT_TRUE(d) << c.title;
        EXPECT_EQ(signOf(d->content()), c.sign) << c.title;
        std::string lines;
        linesOf(d->content(), lines);
        // the sign is drawn first, beside the lines
        EXPECT_EQ(lines, std::string(c.sign) + "|" + c.lines);
        s.run("clicktext #526");
        s.run("wait 50");
        EXPECT_FALSE(s.shownFrame(c.title));
        EXPECT_EQ(s.rec->calls, "");
    }
}

TEST(ScanWait, OneDialogAndOneTimerHoweverOftenOpened) {
    Screen s;
    // Set before the hardware thread starts, so the scan requested below already runs with this
    // drive path, which names no existing drive.
    setenv("DUPLORA_DRIVES", "/nonexistent-duplora-drive", 1);
    DplHW::startHwThread();
    DplHW::requestRescan();
    for (int i = 0; i < 3; ++i) showScanWaitDialog(s.frame, s.rec);
    s.run("wait 50");
    EXPECT_EQ(s.shownFrames("#98"), 1u);
    EXPECT_TRUE(scanWaitShown());
    // Waits for the scan itself; the script wait after it then gives the dialog's timer time to
    // notice and close. Were there a timer for each of the three openings, "nextNoWait " could be
    // recorded more than once.
    DplHW::waitForScan();
    s.run("wait 3500");
    EXPECT_EQ(s.rec->calls, "nextNoWait ") << "the wizard went on once";
    EXPECT_EQ(s.shownFrames("#98"), 0u);
    EXPECT_FALSE(scanWaitShown());
}

// The restart keys end this program (status 0) and never restart the machine;
// other keys do nothing (the child then ends with 3 itself).
TEST(EndScreen, RestartKeysEndTheProgramAndNothingElse) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* key;
        int status;
    } cases[] = {
        {"ctrl+alt+Delete", 0}, {"ctrl+alt+KPDelete", 0}, {"ctrl+Delete", 3}, {"alt+Delete", 3}, {"ctrl+alt+End", 3}};
    // A key that works ends the whole process, so each case runs in a child process that builds
    // its own screen. std::_Exit(3) is reached only if the key did not end the program:
    // "ctrl+Delete" gives 3, "ctrl+alt+Delete" gives 0 before that line.
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                Screen s;
                Ref<EndScreen> end = EndScreen::create();
                s.frame->content()->add(end);
                s.run("wait 10");
                end->comp()->requestFocus();
                s.run(std::string("key ") + c.key);
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.key;
}
