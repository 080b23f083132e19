#pragma once
#include <array>
#include "widgets/Spacer.h"
#include "Ticker.h"
#include "duplora/core/CopyReport.h"
#include "duplora/core/AppListeners.h"
#include "duplora/core/OptionStore.h"
#include "duplora/screens/ImageSelector.h"
#include "duplora/worker/CopyWorker.h"
#include "duplora/dialogs/MbrOptionsDialog.h"
#include "duplora/screens/ResizeDialog.h"
#include "duplora/worker/MbrHelperWorker.h"
#include "windowsys/windowing/Frame.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
class WizardFrame;
class StepOverview;
class EndScreen;
class Thd;

// The application object of the window program: the main window, the
// wizard, the copy set-up of the moment (options and copy worker) and the
// state of a running copy. The screens, dialogs and the ticker reach it only
// through its listener interfaces, always under the window system's lock.
// Whether the areas fit a target of dstMin blocks as they are (and whether
// at their minimum sizes) with room to resize: every data partition needs
// its table's 63 blocks besides.
bool canResizeExt(const Ref<TList<AreaInfo>>& areas, u64 dstMin, bool* fitsWhenShrunk);
// Whether a drive of capacity sectors holds every boot area and partition of
// the list at its own start (its tag) and size; false for a list without any.
bool holdsAreasInPlace(const Ref<TList<AreaInfo>>& areas, u64 capacity);

class DuploraApp : public WizardListener,
                   public TickListener,
                   public DialogListener,
                   public BackListener,
                   public MbrDialogListener,
                   public ResizeChoiceListener,
                   public PartitionChoiceListener,
                   public AppActions,
                   public FormatSelection,
                   public CloseHdlr {
public:
    // Makes the one application object; instance gives it afterwards.
    static Ref<DuploraApp> create();
    static Ref<DuploraApp> instance();
    static Ref<Frame> mainFrame();
    ~DuploraApp() override;

    // The window start-up: resources, the main window with logo, step
    // overview and wizard, the first dialog and a fresh copy set-up.
    void run();
    void resetSession();

    // WizardListener
    void next() override { nextStep(true); }
    void back() override;
    void startRequest() override { askStartCopy(); }
    void cancelRequest() override;
    void quitRequest() override;
    // TickListener
    void onTick() override;
    // DialogListener
    void dialogStartCopy(bool checkReadLock, bool checkWriteLock) override;
    void abortCopy() override;
    void continueCopy() override;
    void abortVerify() override { abortCopy(); }
    void continueVerify() override { continueCopy(); }
    void showCopyStatusReport() override { showCopyStatus(); }
    void newSession() override;
    void endSession() override;
    void copyFinished() override;
    void removeMediaAndFinish() override;
    void mbrHelperStep(bool showOptions, bool declined) override;
    // BackListener
    void nextNoWait() override { nextStep(false); }
    // PartitionChoiceListener
    void partitionChosen(s32 element, const AreaInfo& area) override;
    // AppActions
    void answerCancel(bool goOn) override;
    void answerCopyProblems(bool wipe) override;
    void copyEnded() override;
    void startCopy() override;
    void showCopyStatus() override;
    void setLogoAnimation(bool on) override;
    // FormatSelection: the image page's format button, then its confirmation.
    void setFormatSelection(const std::vector<u32>& drives, const std::vector<u32>& partitions) override;
    void startFormat() override;
    void formatDone() override;
    // The main window's close: as the close button.
    void closeRequested(const Ref<Frame>&) override { quitRequest(); }

    // The boot-record step after a copy (DuploraAppBootStep.cpp): the fixes
    // run for every target on a thread of their own, then the report follows.
    void dialogExecuteMbrHelper(const MbrHelperOptions& options, bool winAlert) override;
    void mbrHelperFinished();
    void skipBootRecordStep() override;

    void askStartCopy() { confirmCopy(); }
    void confirmCopy();
    void statusLineText();
    void resetCopyScreen();
    void onProgressTick();
    // The page checks: each stays on its page (after a dialog) when it fails.
    void nextStep(bool waitScan);
    bool checkCopyType(bool waitScan);
    bool checkSource();
    bool checkTargets();
    bool checkOptions();
    // The pre-copy area analysis (DuploraAppResize.cpp): whether the copy
    // can be fitted to the targets, and the resize dialog's answer.
    void analyzeCopyAreas();
    void applyResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancel) override;
    void w32PrepareCopy(bool checkReadLock, bool checkWriteLock);
    void appletW32PrepareCopy();
    void appletW32PrepareCopyFinished();
    // The host asked the program to end (SIGTERM): a running copy is
    // stopped and the program ends, under the window system's lock.
    void hostEndRequest();

    // For the screens and the tests.
    u32 step() const { return wizardStep; }
    const Ref<OptionStore>& options() const { return store; }
    const Ref<CopyWorker>& copyWorker() const { return worker; }
    const Ref<WizardFrame>& wizardFrame() const { return wizard; }
    const Ref<StepOverview>& stepOverview() const { return overview; }
    const Ref<CopyReport>& copyReport() const { return report; }
    bool tickerRunning() const { return ticker && ticker->isRunning(); }

private:
    DuploraApp() = default;
    void endCopy(u32 errorCode);
    void fillReport();
    void setSourceCaption(u32 sourceType);
    // The areas of the image chosen on the source page, read from the source
    // device at the sector offset (all ones: the whole device); null when
    // no image is chosen.
    Ref<TList<AreaInfo>> chosenImageAreas(u64 offset);
    void setTargetCaption(u32 targetType);
    Ref<String> areaText(u32 startOption, u32 endOption, const Ref<BlockDev>& device);
    u64 tickCount();

    Ref<CopyWorker> worker;
    Ref<Frame> frame;
    Ref<Container> content;
    Ref<Comp> logo;
    Ref<StepOverview> overview;
    Ref<WizardFrame> wizard;
    // Hands the wizard the keys that arrive while no component has the focus.
    Ref<EventHdlr> wizardKeys;
    Ref<Ticker> ticker;
    Ref<EndScreen> endScreen;
    Ref<Dialog> lockWaitDialog;
    std::vector<Ref<ContainerInt>> lockWaitLines;
    std::vector<u32> formatDrives, formatPartitions;
    Ref<Spacer> endGap;
    u32 wizardStep = 0;
    bool wiped = false;
    bool resizeChosen = false;
    u64 copyStartTick = 0;
    u64 pauseTick = 0;
    // The log marks the first progress tick of each copy once.
    bool firstTickLogged = false;
    // Watches a running copy for its end between the once-a-second ticks, so
    // that the page shows the end when it comes, not up to a tick later.
    Ref<Ticker> endWatch;
    void watchCopyEnd();
    Ref<CopyReport> report;
    Ref<OptionStore> store;
    bool diskIdChanged = false;
    // The boot-record step: whether the disk-identity alert follows, the
    // first target's former disk signature, the background run.
    bool winAlert = false;
    u8 oldDiskSignature[4] = {0, 0, 0, 0};
    // The disk signature of each target of a signature step before it ran,
    // so that the alert comes only where a new one was written.
    std::vector<std::pair<Ref<Disk>, std::array<u8, 4>>> signaturesBefore;
    // The targets that the copy wrote to: the boot-record step leaves a
    // target that the copy refused before its first write as it was.
    std::vector<u32> reachedTargets();
    Ref<MbrHelperWorker> mbrWorker;
    Ref<MbrWaitNotice> mbrWaitDialog;
    Ref<Thd> mbrThread;
    // The recommended fixes and which of them the user may change.
    void recommendedBootFixes(MbrHelperOptions& preselection, MbrHelperOptions& availability);
    Ref<Thd> powerOffThread;
};
