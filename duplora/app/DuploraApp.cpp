/*
 * Builds the main window, holds the one application object and moves the user between sessions,
 * wizard pages and the end of the program. create must come before instance is of use, and run
 * sets up the window, tickers and dialogs under the application lock before it opens the first
 * session. A session is an option store and a worker made together and shared with the wizard, so
 * a new session replaces both. Cancelling pauses the worker and leaves the answer to a dialog.
 * Hosted on Windows, a background thread also watches for the host's request to end.
 */
#include "DuploraApp.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/CopyReportDialogs.h"
#include "duplora/dialogs/EndScreen.h"
#include "duplora/dialogs/FormatDialog.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "duplora/screens/LogoAnimation.h"
#include "duplora/screens/StepOverview.h"
#include "duplora/screens/WizardFrame.h"
#include "windowsys/inputsvc/Keyboard.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"
#include "windowsys/windowsvc/App.h"

namespace {
Ref<DuploraApp>& theApp() {
    // kept to the process end, with the windows and timers it holds
    static Ref<DuploraApp>* app = new Ref<DuploraApp>();
    return *app;
}

// A key reaches the components from the focused one upwards; while none has
// the focus (page 0 before its first click, or after a dialog) it reaches only
// the window's root, and the wizard's keys (Esc, F1, F4) would do nothing.
class UnfocusedKeys final : public EventHdlr {
public:
    UnfocusedKeys(const Ref<Frame>& frame, const Ref<Comp>& wizard) : frame(frame), wizard(wizard) {}
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<Frame> f = frame.get();
        Ref<Comp> w = wizard.get();
        // Posts the key to the wizard just while no component has the focus; with a focus owner
        // the key takes its normal way, and posting it here too could handle it twice.
        if (KeyEv::cast(ev) && f && w && !f->focusOwner()) w->eventNode()->post(ev);
    }

private:
    // The frame's content holds this handler, so strong references back to the frame and wizard
    // would form a ring that keeps them alive. event therefore has to test both for null.
    WeakRef<Frame> frame;
    WeakRef<Comp> wizard;
};
}

Ref<DuploraApp> DuploraApp::create() {
    theApp() = Ref<DuploraApp>(new DuploraApp());
    return theApp();
}

Ref<DuploraApp> DuploraApp::instance() { return theApp(); }

Ref<Frame> DuploraApp::mainFrame() { return theApp() ? theApp()->frame : nullptr; }

void DuploraApp::setFormatSelection(const std::vector<u32>& drives, const std::vector<u32>& partitions) {
    formatDrives = drives;
    formatPartitions = partitions;
}

// Does nothing without a selection; setFormatSelection must have stored the drives first. The
// dialog reports back through formatDone.
void DuploraApp::startFormat() {
    if (formatDrives.empty()) return;
    FormatDialog::open(frame, startFormatTask(formatDrives, formatPartitions), Ref<FormatListener>(this));
}

void DuploraApp::formatDone() {
    // the image page's rows show the new file systems at once
    if (wizard) wizard->refreshImageLocations();
}

DuploraApp::~DuploraApp() {
    if (powerOffThread) powerOffThread->cancel();
}

void DuploraApp::run() {
    Ref<App> app = App::getApp();
    app->lock();
    logVersionInfo();
    if (Ref<String> map = keyboardMapFile(languageCode())) Keyboard::loadMap(map);
    loadResources();
    DplHW::startHwThread();
    wizardStep = 0;
    report = Ref<CopyReport>(new CopyReport());
    // The one-second ticker drives the progress display and the error checks; the 100 ms one just
    // looks for the end of the copy. startCopy sets both going.
    ticker = Ticker::create(1000, Ref<TickListener>(this));
    endWatch = Ticker::create(100, [this] { watchCopyEnd(); });
    frame = Frame::create(String::create("Duplora"), Frame::BORDER);
    frame->setPosition(0, 0);
    frame->setSize(640, 480);
    frame->setCloseHdlr(Ref<CloseHdlr>(this));
    content = Container::create(1, 0x06274E);
    frame->content()->setLayout(VLayout::create());
    frame->content()->add(content);
    content->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
    content->comp()->setLayout(VLayout::create());
    content->comp()->setInsets(10, 10, 10, 10);
    content->comp()->setGaps(4, 4);
    logo = LogoAnimation::create(frame);
    overview = StepOverview::create();
    overview->setActiveStep(0);
    for (u32 k = 0; k < 4; ++k) overview->setSummary(k, settingsLine(k));
    wizard = WizardFrame::create(Ref<WizardListener>(this));
    DialogDispatcher::instance()->setApplication(Ref<DialogListener>(this), Ref<AppActions>(this));
    content->comp()->add(logo);
    content->comp()->add(overview);
    content->comp()->add(wizard);
    wizardKeys = Ref<EventHdlr>(new UnfocusedKeys(frame, wizard->comp()));
    frame->content()->eventNode()->add(wizardKeys);
    frame->setVisible(true);
    frame->activate();
    // Linux has no window server of its own to warn about.
    showStartDialog(frame);
    // Creates the first store and worker. The wizard must exist by now, since resetSession hands
    // the store to it and sets its page.
    resetSession();
    if (isHostedOnWindows()) {
        Ref<DuploraApp> self(this);
        powerOffThread = Thd::create(
            [self]() {
                while (!Thd::cancelled()) {
                    Thd::sleep(200);
                    if (Sys::command(Sys::CMD_END_REQUESTED) == 0) continue;
                    // This runs on the polling thread, so the application lock is taken before
                    // hostEndRequest touches windows and tickers. The thread returns after one
                    // request, so the end is not handled twice.
                    Ref<App> a = App::getApp();
                    a->lock();
                    self->hostEndRequest();
                    a->unlock();
                    return;
                }
            },
            8, 0x10000);
    }
    app->unlock();
}

void DuploraApp::resetSession() {
    wizardStep = 0;
    diskIdChanged = false;
    // The order matters: the worker gets the new store before setDefaults, so that the defaults
    // belong to this session and not to the one before.
    store = OptionStore::create(OptionStore::COUNT);
    registerOptionNames(store);
    wizard->setOptionStore(store);
    worker = CopyWorker::create();
    worker->setOptionStore(store);
    worker->setDefaults();
    wizard->dropSelectionPages();
    wizardStep = 0;
    wizard->setPage(0);
    overview->clearSource();
    overview->clearTarget();
    overview->clearOptions();
    overview->clearCopyTypes();
    overview->setActiveStep(0);
}

void DuploraApp::newSession() {
    DplHW::reset();
    resetSession();
}

// Hosted on Windows the process is told to exit and the window is left as it is. Otherwise the
// wizard and overview give way to the end screen, which is created once and kept.
void DuploraApp::endSession() {
    DplHW::stopHostAdmin();
    if (isHostedOnWindows()) {
        StdIO::out()->str("DuploraApp::endSession").endl();
        Sys::command(Sys::CMD_EXIT, 0);
        return;
    }
    content->comp()->remove(wizard);
    content->comp()->remove(overview);
    if (!endScreen) endScreen = EndScreen::create();
    content->comp()->add(endScreen);
    if (!endGap) endGap = Spacer::create(Dim(0, 40));
    content->comp()->add(endGap);
    endScreen->comp()->requestFocus();
}

void DuploraApp::hostEndRequest() {
    StdIO::out()->str("DuploraApp: the host asked the program to end").endl();
    // a copy that runs is stopped first, so that its target is not left mid-write by a running task
    if (worker && worker->hasTask() && !worker->isFinished()) worker->abortTask();
    if (ticker) ticker->stop();
    if (endWatch) endWatch->stop();
    endSession();
}

// Goes back one page and clears the overview entry that the page now shown will choose anew. On
// page 0 the step stays at 0, so it cannot wrap below zero.
void DuploraApp::back() {
    u32 s = u32(store->getNumber(Opt::SrcType)), t = u32(store->getNumber(Opt::DstType));
    if (wizardStep > 0) --wizardStep;
    wizard->setPage(wizardStep);
    switch (wizardStep) {
    case 3:
        overview->setActiveStep(3);
        overview->clearOptions();
        break;
    case 2:
        overview->setActiveStep(2);
        overview->clearTarget();
        break;
    case 1:
        // With source and target of the same type, the source list takes over the option last set
        // in the target list.
        if (isHostedOnWindows() && s == t) {
            if (s == DRIVE_TYPE) wizard->setSourceDriveListOption(wizard->targetDriveListOption());
            else wizard->setSourcePartitionListOption(wizard->targetPartitionListOption());
        }
        overview->setActiveStep(1);
        overview->clearSource();
        // Undoes the choice made by partitionChosen; -1 is the value for no element.
        worker->setImageElement(-1);
        break;
    default:
        overview->setActiveStep(0);
        overview->clearCopyTypes();
        break;
    }
}

// Pauses the task before asking, and stops the ticker so that no tick acts during the question.
// pauseTick lets the later answer take the waiting time out of the elapsed time.
void DuploraApp::cancelRequest() {
    worker->pauseTask();
    ticker->stop();
    wizard->pauseAnimation();
    pauseTick = tickCount();
    u32 phase = worker->phase();
    // Phases 5, 6 and those from 9 up get the verify question; phases 0 to 4 as well as 7 and 8
    // get the copy question.
    if (phase >= 5 && phase != 7 && phase != 8) showCancelVerifyDialog(frame, Ref<DialogListener>(this));
    else showCancelCopyDialog(frame, Ref<DialogListener>(this), worker->hasSeveralTargets());
}

// On page 4 with an unfinished task, quitting becomes a cancel request, so the copy is paused and
// asked about first.
void DuploraApp::quitRequest() {
    if (wizardStep == 4 && worker && worker->hasTask() && !worker->isFinished()) return cancelRequest();
    showQuitDialog(frame, Ref<DialogListener>(this), false);
}

void DuploraApp::partitionChosen(s32 element, const AreaInfo& area) {
    if (element == -1) return;
    worker->setImageElement(element);
    worker->setImageElementRecord(area);
    nextStep(true);
}

void DuploraApp::setLogoAnimation(bool on) { LogoAnimation::setLogoAnimation(on); }

void DuploraApp::showCopyStatus() { ::showCopyStatusReport(frame, Ref<DialogListener>(this), report, worker); }

void DuploraApp::removeMediaAndFinish() {
    worker->removeMedia();
    copyFinished();
}

u64 DuploraApp::tickCount() { return Sys::info(Sys::INFO_TICK); }
