/*
 * Runs a wizard of five pages, 0 to 4 for copy type, source, target, options and copy, in one
 * frame with a header above and buttons below. setPage() swaps page, header and buttons; clicks on
 * back, next and start go to the listener, which decides what follows. The source and target pages
 * are made on the way into page 1 or 2 and kept until dropped, and queries made without them
 * answer with a default. Selections and options reach the option store through the store and save
 * methods; storeCopyType() must precede storeTargets(), which reads the target type back.
 */
#include "WizardFrame.h"
#include "widgets/Filler.h"
#include "duplora/dialogs/HelpViewer.h"
#include "CopyPage.h"
#include "CopyTypeSelector.h"
#include "DriveSelector.h"
#include "ImageSelector.h"
#include "LogoAnimation.h"
#include "duplora/dialogs/OptionsScreen.h"
#include "PartSelector.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/StyledLabel.h"
#include "duplora/i18n/TextIds.h"
#include "widgets/compound/TextButton.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/textio/StdIO.h"
#include "windowsys/windowsvc/App.h"
#include "widgets/Button.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
#include "widgets/ImageButton.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 WIZARD_BLUE = 0x306090, WHITE = 0xFFFFFF;
// The back, start and next buttons: room for the longest of their captions.
constexpr u32 BUTTON_WIDTH = 100;
// The options the options page edits, in the order they are handed over.
constexpr u32 PAGE_OPTIONS[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 33, 34, 36, 52, 51, 53, 55, 56};

class WizardFrameImpl : public WizardFrame, public EventHdlr, public SelectionListener, public DriveInfoListener {
public:
    explicit WizardFrameImpl(const Ref<WizardListener>& l) : listener(l) {
        // The frame registers itself as handler of several event nodes below, so the lock is held
        // until the last of those Refs has been made.
        lockRef();
        mainBox = Container::create(1, WIZARD_BLUE, WHITE, 12);
        mainBox->comp()->setLayout(VLayout::create());
        mainBox->comp()->setMargins(10, 11, 10, 11);
        mainBox->comp()->setInsets(8, 6, 8, 6);
        mainBox->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        mainBox->comp()->setClassName(String::create("WizardFrame"));
        buildHeader();
        pageArea = Comp::create();
        pageArea->setLayout(VLayout::create());
        pageArea->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        // A page wider than its area must not paint over the frame, where
        // the next page would never wipe it.
        pageArea->setClipping(true);
        buildButtons();
        mainBox->comp()->add(headerRow);
        mainBox->comp()->add(pageArea);
        mainBox->comp()->add(buttonBar);
        selector = CopyTypeSelector::create();
        optionsScreen = OptionsScreen::create(store, 1, 1);
        copyPg = CopyPage::create();
        mainBox->comp()->eventNode()->add(Ref<EventHdlr>(this));
        // Finished estimates get a node of their own, which lets event() tell them from the clicks
        // and keys by the node alone.
        estimateNode = EventNode::create();
        estimateNode->add(Ref<EventHdlr>(this));
        unlockRef();
    }
    Ref<Comp> comp() override { return mainBox->comp(); }

    void setOptionStore(const Ref<OptionStore>& s) override { store = s; }
    u32 page() override { return current; }

    // Shows another page; the current page again or a number above 4 changes nothing. The listener
    // is not asked, so checks and storing have to be done before the call.
    void setPage(u32 next) override {
        u32 s = selector->sourceType(), t = selector->targetType();
        if (next == current || next > 4) return;
        // Taking the old page out does not lose its state, because the members still hold it.
        pageArea->removeAll();
        // This must come before makeSelectionPages(), which looks at current to tell the source
        // page, where image selections start afresh, from the target page, where they have to be
        // kept.
        current = next;
        const UiResources& r = uiResources();
        Ref<ContainerInt> p;
        bool back = true, start = false, forward = true;
        switch (next) {
        case 0:
            p = selector;
            back = false;
            setHeader(Txt::CopyType, r.harddisk32);
            nextButton->comp()->setEnabled(true);
            break;
        case 1:
            // The pages must exist before sourcePage() and hasSelection() use them; the latter
            // calls them without a null check.
            makeSelectionPages();
            p = sourcePage(s);
            setHeader(s == DRIVE_TYPE       ? Txt::ChooseSourceDrive
                      : s == PARTITION_TYPE ? Txt::ChooseSourcePartition
                                            : Txt::ChooseSourceImage,
                      typeIcon(s));
            nextButton->comp()->setEnabled(hasSelection(false));
            break;
        case 2:
            makeSelectionPages();
            // Runs after the pages are made, since it calls into the target pages, and on each
            // entry to this page, since the source may have changed in between.
            excludeSource(s, t);
            p = targetPage(t);
            setHeader(t == DRIVE_TYPE       ? Txt::ChooseTargetDrive
                      : t == PARTITION_TYPE ? Txt::ChooseTargetPartition
                                            : Txt::ChooseWhereStore,
                      typeIcon(t));
            nextButton->comp()->setEnabled(hasSelection(true));
            break;
        case 3:
            // Which options apply depends on both types, so the screen is made anew for them and
            // then filled from the store. Edits not put there by saveOptions() are lost at this
            // point.
            optionsScreen = OptionsScreen::create(store, s, t);
            loadOptions();
            p = optionsScreen;
            setHeader(Txt::Options, r.optIconBig);
            break;
        case 4:
            p = copyPg;
            start = true;
            forward = false;
            setHeader(Txt::CopyTitle, r.cycle32);
            setCaption(startButton, 4);
            copyPg->reset();
            // Entering the copy page afresh is what makes the start button work again after a
            // cancel.
            cancelRequested = false;
            break;
        }
        backButton->comp()->setVisible(back);
        startButton->comp()->setVisible(start);
        nextButton->comp()->setVisible(forward);
        if (p) pageArea->add(p);
    }

    void setProgressText(u32 row, const Ref<String>& text) override { copyPg->setRowText(row, text); }
    void setProgressNumber(u32 row, u64 value) override { copyPg->setRowNumber(row, value); }
    void clearProgressRow(u32 row) override { copyPg->clearRow(row); }
    void setProgressPercent(u32 percent) override { copyPg->setPercent(percent); }
    void clearProgressPercent() override { copyPg->clearPercent(); }
    // Running is judged by the copy page's animation, so copyStarted() and copyStopped() must
    // frame a copy for the start button to act correctly.
    bool isCopyRunning() override { return copyPg->isAnimating(); }
    // While a copy runs the user cannot go back, and the start button takes its second caption
    // because a click on it now cancels. copyStopped() undoes these steps. Away from the copy page
    // both do nothing.
    void copyStarted() override {
        if (current != 4) return;
        copyPg->startAnimation();
        backButton->comp()->setEnabled(false);
        setCaption(startButton, 5);
    }
    void pauseAnimation() override {
        if (current == 4) copyPg->stopAnimation();
    }
    void resumeAnimation() override {
        if (current == 4) copyPg->startAnimation();
    }
    void copyStopped() override {
        if (current != 4) return;
        copyPg->stopAnimation();
        backButton->comp()->setEnabled(true);
        setCaption(startButton, 4);
    }
    void setStatusText(const Ref<String>& text) override { copyPg->setStatusText(text); }
    // Forgets the six selection pages together with their selections. Until makeSelectionPages()
    // builds new ones, the queries report no image, drive 0, partition -1 or empty lists.
    void dropSelectionPages() override {
        sourceDrives = nullptr;
        targetDrives = nullptr;
        sourcePartitions = nullptr;
        targetPartitions = nullptr;
        targetImage = nullptr;
        sourceImage = nullptr;
    }

    void refreshImageLocations() override {
        // Pages that have not been made yet are skipped.
        for (const Ref<ImageSelector>& page : {sourceImage, targetImage})
            if (page) page->refreshLocations();
    }

    // The list options count only while their kind of page matches the chosen type: the getters
    // answer false otherwise, and the setters drop the value, also when the page has not been made
    // yet.
    bool sourceDriveListOption() override {
        return selector->sourceType() == 1 && sourceDrives && sourceDrives->listOption();
    }
    void setSourceDriveListOption(bool on) override {
        if (selector->sourceType() == 1 && sourceDrives) sourceDrives->setListOption(on);
    }
    bool targetDriveListOption() override {
        return selector->targetType() == 1 && targetDrives && targetDrives->listOption();
    }
    void setTargetDriveListOption(bool on) override {
        if (selector->targetType() == 1 && targetDrives) targetDrives->setListOption(on);
    }
    bool sourcePartitionListOption() override {
        return selector->sourceType() == 2 && sourcePartitions && sourcePartitions->listOption();
    }
    void setSourcePartitionListOption(bool on) override {
        if (selector->sourceType() == 2 && sourcePartitions) sourcePartitions->setListOption(on);
    }
    bool targetPartitionListOption() override {
        return selector->targetType() == 2 && targetPartitions && targetPartitions->listOption();
    }
    void setTargetPartitionListOption(bool on) override {
        if (selector->targetType() == 2 && targetPartitions) targetPartitions->setListOption(on);
    }

    // Besides storing the types it swaps the options screen for one that fits them, so options can
    // be loaded and saved even if page 3 is never shown.
    void storeCopyType() override {
        if (!store) return;
        store->setNumber(Opt::SrcType, selector->sourceType());
        store->setNumber(Opt::DstType, selector->targetType());
        optionsScreen = OptionsScreen::create(store, selector->sourceType(), selector->targetType());
    }
    void storeSource() override {
        if (!store) return;
        // The cast through u32 keeps a negative number to 32 bits: a partition of -1 is stored as
        // 0xFFFFFFFF, the same value storeTargets() writes for whole drives, and not as 64 set
        // bits.
        store->setNumber(Opt::SrcDrive, u64(u32(sourceDrive())));
        store->setNumber(Opt::SrcPart, u64(u32(sourcePartition())));
        store->setString(Opt::SrcImageName, sourceImageName());
    }
    void storeTargets() override {
        // Without a selected drive nothing is written, and the store keeps its earlier targets.
        std::vector<u32> drives = targetDriveIndexes();
        if (!store || drives.empty()) return;
        store->setNumberList(Opt::DstDrive, std::vector<u64>(drives.begin(), drives.end()));
        // The type comes from the store and not from the selector, so storeCopyType() has to have
        // run for the present choice. Whole drives have no partition list and get the single value
        // 0xFFFFFFFF.
        if (store->getNumber(Opt::DstType) != DRIVE_TYPE) {
            std::vector<u32> parts = targetPartitionNumbers();
            store->setNumberList(Opt::DstPart, std::vector<u64>(parts.begin(), parts.end()));
        } else {
            store->setNumber(Opt::DstPart, 0xFFFFFFFFull);
        }
        store->setString(Opt::DstImageName, targetImageName());
    }
    // Copies number and enabled state of the listed options from the screen to the store;
    // loadOptions() goes the other way over the same list. An option missing from the list is
    // neither shown from the store nor saved.
    void saveOptions() override {
        if (!store) return;
        for (u32 option : PAGE_OPTIONS) {
            store->setNumber(option, optionsScreen->getNumber(option));
            store->setEnabled(option, optionsScreen->isEnabled(option));
        }
    }
    void loadOptions() override {
        if (!store) return;
        for (u32 option : PAGE_OPTIONS) {
            optionsScreen->setNumber(option, store->getNumber(option));
            optionsScreen->setEnabled(option, store->isEnabled(option));
        }
    }

    // Puts up a modal wait dialog and starts measuring the subject. The way on is
    // driveInfoReady(), which posts an event to estimateNode, and then estimateReady(), which
    // closes the dialog and moves to the target page.
    void estimateImageSize(const Ref<Object>& subject) override {
        const UiResources& r = uiResources();
        waitDialog =
            Dialog::create(mainBox->comp()->frame(), uiText(Txt::EstimatingImageSize), Dialog::MODAL | Dialog::CENTRED);
        waitDialog->frame()->setBackground(0xFFFFE1);
        Ref<Comp> body = waitDialog->content()->comp();
        body->setLayout(VLayout::create());
        body->setInsets(16, 12, 16, 12);
        waitLines = {styledLabel(uiText(Txt::DuploraEstimatingImage), r.normalFont, 0x000000),
                     styledLabel(uiText(Txt::EstimatingPleaseWait), r.normalFont, 0x000000)};
        for (const Ref<Label>& l : waitLines) body->add(l);
        waitDialog->show();
        // Subject and flag are set before the task starts, because the task may report at any time
        // after that.
        estimateSubject = subject;
        estimatePending = true;
        Ref<BlockDev> device = refCast<BlockDev>(subject);
        // Clears the task of an earlier estimate, so that a subject without a device does not hand
        // old figures to the target page.
        estimateTask = nullptr;
        // without a device there is nothing to measure: the page goes on with no estimate
        if (device) estimateTask = DriveInfoTask::start(device, Ref<DriveInfoListener>(this));
        else driveInfoReady();
    }
    // The task tells from its own thread: the page moves on the event thread.
    void driveInfoReady() override { App::getApp()->post(estimateNode, Ref<Event>(new ActionEv(0, nullptr))); }
    // Runs on the event thread as the end of the estimate. The dialog is hidden first, so it goes
    // away even when the result is dropped.
    void estimateReady() {
        if (waitDialog) waitDialog->hide();
        // an estimate for a page the user has left is dropped
        if (!estimatePending || current != 1 || selector->targetType() != 3) return;
        estimatePending = false;
        // The target page was made on the way into page 1. The estimate is handed over before
        // setPage(2), and it stays there because the image pages are reset only on entry to page
        // 1.
        if (targetImage) {
            targetImage->setEstimate(estimateTask);
            targetImage->setEstimateSubject(estimateSubject);
        }
        setPage(2);
    }
    bool sourceImageChosen() override { return sourceImage && sourceImage->hasSelection(); }
    bool targetImageNamed() override { return targetImage && targetImage->hasSelection(); }
    bool checkImageTarget(const Ref<Object>& subject, u32& code) override {
        // Without a target image page the check fails and code is left as the caller set it.
        if (!targetImage) return false;
        return targetImage->checkTarget(subject, code);
    }
    Ref<ImageDescriptor> chosenSourceImage() override { return sourceImage ? sourceImage->chosenImage() : nullptr; }
    bool targetRawImage() override { return targetImage && targetImage->rawImage(); }
    bool targetLeanImage() override { return targetImage && targetImage->leanImage(); }
    // Sets the selectors and tells the copy page what kind of copy to show; the store does not
    // change until storeCopyType().
    void setCopyType(u32 s, u32 t, bool several) override {
        selector->setSourceType(s);
        selector->setTargetType(t);
        copyPg->setCopyKind(s, t, several);
    }
    bool animationEnabled() override { return copyPg->animationEnabled(); }
    void setAnimationEnabled(bool on) override { copyPg->setAnimationEnabled(on); }

    // A page that has not been made yields drive 0, so the result alone does not prove a choice.
    // For an image source it is the drive selected on the image page.
    s32 sourceDrive() override {
        switch (selector->sourceType()) {
        case 1: return sourceDrives ? sourceDrives->selectedDrive() : 0;
        case 2: return sourcePartitions ? sourcePartitions->selectedDrive() : 0;
        default: return sourceImage ? sourceImage->selectedDrive() : 0;
        }
    }
    std::vector<u32> targetDriveIndexes() override {
        switch (selector->targetType()) {
        case 1: return targetDrives ? targetDrives->selectedDrives() : std::vector<u32>{};
        case 2: return targetPartitions ? targetPartitions->selectedDrives() : std::vector<u32>{};
        default: return targetImage ? targetImage->selectedDrives() : std::vector<u32>{};
        }
    }
    void copyType(u32& s, u32& t) override {
        s = selector->sourceType();
        t = selector->targetType();
    }
    // -1 means no single partition: the source is a whole drive, or its page has not been made.
    s32 sourcePartition() override {
        u32 s = selector->sourceType();
        if (s == PARTITION_TYPE) return sourcePartitions ? sourcePartitions->selectedPartition() : -1;
        if (s == IMAGE_TYPE) return sourceImage ? sourceImage->selectedPartition() : -1;
        return -1;
    }
    // Empty for whole drives, so callers must not expect one partition per entry of
    // targetDriveIndexes().
    std::vector<u32> targetPartitionNumbers() override {
        u32 t = selector->targetType();
        if (t == PARTITION_TYPE && targetPartitions) return targetPartitions->selectedPartitions();
        if (t == IMAGE_TYPE && targetImage) return targetImage->selectedPartitions();
        return {};
    }
    Ref<Object> selectedImageEntry() override { return chosenSourceImage(); }

    const char* helpTopic() override {
        static const char* sources[] = {"duplora.srcdrv.hlp", "duplora.srcpart.hlp", "duplora.srcimage.hlp"};
        static const char* targets[] = {"duplora.dstdrv.hlp", "duplora.dstpart.hlp", "duplora.dstimage.hlp"};
        u32 s = selector->sourceType(), t = selector->targetType();
        switch (current) {
        case 0: return "duplora.copytype.hlp";
        // Types count from 1 and the table from 0: type 2 on the source page gives sources[1], the
        // partition topic. A type outside 1 to 3 gets the general topic instead of reading past
        // the table.
        case 1: return s >= 1 && s <= 3 ? sources[s - 1] : "duplora.topics.hlp";
        case 2: return t >= 1 && t <= 3 ? targets[t - 1] : "duplora.topics.hlp";
        case 3: return "duplora.options.hlp";
        case 4: return "duplora.copyscreen.hlp";
        default: return "duplora.topics.hlp";
        }
    }
    void showHelp() override {
        StdIO::out()->str("help topic: ").str(helpTopic()).endl();
        showHelpTopic(String::create(helpTopic()));
    }
    Ref<CopyTypeSelector> copyTypeSelector() override { return selector; }
    Ref<CopyPage> copyPage() override { return copyPg; }

    // The selection pages call this on a change. Only the next button of the source or target page
    // follows it; on other pages a late call has no effect.
    void selectionChanged() override {
        if (current == 1) nextButton->comp()->setEnabled(hasSelection(false));
        else if (current == 2) nextButton->comp()->setEnabled(hasSelection(true));
    }

    void event(const Ref<EventNode>& node, const Ref<Event>& ev) override {
        // Estimate events are dealt with first and end here, so they never reach the click
        // handling below.
        if (node == estimateNode) {
            if (ActionEv::cast(ev)) estimateReady();
            return;
        }
        if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
            if (b->id() != 2) return;
            Ref<ButtonInt> which = b->button();
            if (which == Ref<ButtonInt>(backButton)) listener->back();
            else if (which == Ref<ButtonInt>(nextButton)) listener->next();
            else if (which == Ref<ButtonInt>(startButton)) {
                // One button both starts and cancels. Once a cancel has been requested, further
                // clicks with no copy running are swallowed until the copy page is entered again,
                // so an impatient second click does not start a new copy.
                if (isCopyRunning()) {
                    listener->cancelRequest();
                    cancelRequested = true;
                } else if (!cancelRequested) {
                    listener->startRequest();
                }
            } else if (which == helpButton) showHelp();
            else if (which == closeButton) listener->quitRequest();
            return;
        }
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            if (k->id() != KeyEv::PRESSED) return;
            if (k->code() == Key::ESC) listener->quitRequest();
            else if (k->code() == Key::F1) showHelp();
            else if (k->code() == Key::F1 + 3) LogoAnimation::openAboutDialog();
            else k->pass();
        }
    }

private:
    void buildHeader() {
        const UiResources& r = uiResources();
        headerRow = Comp::create();
        headerRow->setLayout(HLayout::create());
        headerRow->setGaps(6, 0);
        pageIcon = linePicture(r.harddisk32);
        titleLabel = styledLabel(uiText(Txt::CopyType), r.largeFont, WHITE);
        headerRow->add(pageIcon);
        headerRow->add(titleLabel);
        headerGap = Filler::create(0, Dim(40, 4));
        headerRow->add(headerGap);
        // The faces go in the order normal, pressed, hover, hover and pressed; imageButton()
        // relies on it.
        helpButton = imageButton({r.helpButton, r.helpButtonPressed, r.helpButtonMouse, r.helpButtonMousePressed}, "?");
        closeButton =
            imageButton({r.closeButton, r.closeButtonPressed, r.closeButtonMouse, r.closeButtonMousePressed}, "X");
        headerRow->add(helpButton);
        headerRow->add(closeButton);
    }
    // Eight state pictures (pressed, focused, hover) from the four faces; a
    // text button where a picture is missing.
    Ref<ButtonInt> imageButton(const std::vector<Ref<Image>>& faces, const char* fallback) {
        Ref<ButtonInt> b;
        bool complete = true;
        // One missing face is enough to fall back to the text button, so a button never shows an
        // incomplete set of states.
        for (const Ref<Image>& f : faces) complete = complete && f;
        if (complete) {
            // Odd entries are the pressed states. From index 2 on the hover faces are used
            // throughout, so a focused button looks the same as one under the mouse.
            std::vector<Ref<Image>> states = {faces[0], faces[1], faces[2], faces[3],
                                              faces[2], faces[3], faces[2], faces[3]};
            b = ImageButton::create(states, 7);
        } else {
            b = wizardButton(String::create(fallback), 0);
        }
        // Picture and text buttons report through the same node, so event() need not know which
        // kind was made.
        b->clickNode()->add(Ref<EventHdlr>(this));
        return b;
    }
    void buildButtons() {
        buttonBar = Container::create(0, WHITE);
        buttonBar->comp()->setLayout(HLayout::create());
        buttonBar->comp()->setGaps(10, 0);
        // the buttons keep to the right of the bar
        barGap = Filler::create(0);
        buttonBar->comp()->add(barGap);
        // Pairs the address of each button member with its caption's text id, and the order of the
        // pairs is the order from left to right. The loop makes a button and stores it through the
        // pointer; a new button would need a pair here and a line in setPage().
        for (auto [slot, id] :
             {std::pair<Ref<TextButton>*, u32>{&backButton, 1}, {&startButton, 4}, {&nextButton, 2}}) {
            Ref<TextButton> b = wizardButton(uiText(id), BUTTON_WIDTH);
            b->comp()->setFocusable(true);
            b->clickNode()->add(Ref<EventHdlr>(this));
            // Buttons stay hidden until setPage() decides which ones the page needs.
            b->comp()->setVisible(false);
            buttonBar->comp()->add(b);
            *slot = b;
        }
    }
    static Ref<TextButton> wizardButton(const Ref<String>& text, u32 width) {
        Ref<TextButton> b = TextButton::create(text);
        // Without the bold font the button keeps its default one.
        if (uiResources().boldFont) b->setFont(uiResources().boldFont);
        b->setMinimumWidth(width);
        return b;
    }
    void setCaption(const Ref<TextButton>& b, u32 id) { b->setText(uiText(id)); }
    void setHeader(u32 title, const Ref<Image>& icon) {
        titleLabel->setText(uiText(title));
        showLinePicture(pageIcon, icon);
    }
    Ref<Image> typeIcon(u32 type) {
        const UiResources& r = uiResources();
        // Any type other than drive and partition gets the image picture, just as sourcePage() and
        // targetPage() fall back to the image page.
        return type == DRIVE_TYPE ? r.harddisk32 : type == PARTITION_TYPE ? r.partition32 : r.image32;
    }
    // Makes whichever of the six pages are missing and leaves the others alone, so drive and
    // partition selections survive going back and forth. All six are made at once because the
    // target pages are needed for excludeSource() whatever the chosen type.
    void makeSelectionPages() {
        Ref<SelectionListener> me(this);
        if (!sourceDrives) sourceDrives = DriveSelector::create(me, false);
        if (!sourcePartitions) sourcePartitions = PartSelector::create(me, false);
        if (!targetDrives) targetDrives = DriveSelector::create(me, true);
        if (!targetPartitions) targetPartitions = PartSelector::create(me, true);
        // The test comes before the creation below, so a page made just now is not reset again. On
        // entry to page 2 current is already 2, and the image choice stays.
        if (sourceImage && current == 1) sourceImage->reset();
        if (!sourceImage) sourceImage = ImageSelector::create(me, false);
        if (targetImage && current == 1) targetImage->reset();
        // The target image page also gets the listener in its second role as FormatSelection.
        if (!targetImage) targetImage = ImageSelector::create(me, true, refCast<FormatSelection>(listener));
    }
    Ref<ContainerInt> sourcePage(u32 s) {
        if (s == DRIVE_TYPE) return sourceDrives;
        if (s == PARTITION_TYPE) return sourcePartitions;
        return sourceImage;
    }
    Ref<ContainerInt> targetPage(u32 t) {
        if (t == DRIVE_TYPE) return targetDrives;
        if (t == PARTITION_TYPE) return targetPartitions;
        return targetImage;
    }
    // Needs makeSelectionPages() to have run since the last dropSelectionPages(), as the pages are
    // used without a null check.
    bool hasSelection(bool target) {
        u32 type = target ? selector->targetType() : selector->sourceType();
        if (type == DRIVE_TYPE) return target ? targetDrives->hasSelection() : sourceDrives->hasSelection();
        if (type == PARTITION_TYPE) return target ? targetPartitions->hasSelection() : sourcePartitions->hasSelection();
        return target ? targetImage->hasSelection() : sourceImage->hasSelection();
    }
    // Keeps the source out of the targets. For partition 2 on drive 1 the drive page is given
    // drive 1, and the partition and image pages are given the pair 1 and 2. For a whole drive the
    // partition is -1. For an image source, drive and partition are the ones selected on its page.
    void excludeSource(u32 s, u32) {
        s32 drive = sourceDrive();
        s32 part = s == DRIVE_TYPE ? -1 : sourcePartition();
        targetDrives->setExcludedDrive(drive);
        targetPartitions->setExcludedPartition(drive, part);
        // Hosted too: without a snapshot an image must not go onto the volumes it is made of.
        if (s == IMAGE_TYPE) targetImage->setExcludedPartition(-1, -1);
        else targetImage->setExcludedPartition(drive, part);
    }
    Ref<String> sourceImageName() {
        if (selector->sourceType() == 3 && sourceImage) return sourceImage->imageName();
        return String::create("");
    }
    Ref<String> targetImageName() {
        if (selector->targetType() == 3 && targetImage) return targetImage->imageName();
        return String::create("");
    }

    Ref<WizardListener> listener;
    Ref<TextButton> backButton, startButton, nextButton;
    Ref<ButtonInt> helpButton, closeButton;
    Ref<Label> titleLabel;
    Ref<ImageField> pageIcon;
    Ref<Container> mainBox, buttonBar;
    Ref<Comp> headerRow, pageArea;
    Ref<CopyTypeSelector> selector;
    Ref<DriveSelector> sourceDrives, targetDrives;
    Ref<PartSelector> sourcePartitions, targetPartitions;
    Ref<ImageSelector> sourceImage, targetImage;
    Ref<OptionsScreen> optionsScreen;
    Ref<CopyPage> copyPg;
    // The page on show, NO_PAGE until the first setPage() call.
    u32 current = NO_PAGE;
    Ref<Dialog> waitDialog;
    std::vector<Ref<Label>> waitLines;
    Ref<Filler> headerGap, barGap;
    Ref<Object> estimateSubject;
    Ref<DriveInfoTask> estimateTask;
    Ref<EventNode> estimateNode;
    // True from the start of an estimate until its result is taken over; a second report then
    // finds it false and does not turn the page again.
    bool estimatePending = false;
    // Set by a click that cancels the copy and cleared on entry to the copy page.
    bool cancelRequested = false;
    // May be null until setOptionStore(); the store, save and load methods then do nothing.
    Ref<OptionStore> store;
};
}

// The listener must not be null, because the buttons and the escape key call it without a check.
Ref<WizardFrame> WizardFrame::create(const Ref<WizardListener>& listener) {
    return Ref<WizardFrame>(new WizardFrameImpl(listener));
}
