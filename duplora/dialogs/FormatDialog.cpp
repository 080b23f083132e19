/*
 * Asks before formatting, then follows a running FormatTask in a window and shows its result. The
 * confirmation passes a start to the listener; the progress window is opened separately with a
 * task, which it polls by timer until the task is done. Then the notice is replaced by the result,
 * the formatted drives are reloaded, the close button is enabled and the listener is told. Dialog,
 * window and content are kept in namespace-level slots, so there is one of each at a time.
 */
#include "FormatDialog.h"
#include "widgets/Filler.h"
#include "widgets/Container.h"
#include "DialogLines.h"
#include "duplora/core/DplHW.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "partition/Partition.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/Dialog.h"
#include "widgets/Label.h"
#include "widgets/WidgetEvents.h"

namespace {

constexpr u32 NONE = FormatTask::NO_PARTITION;
constexpr u32 BACKGROUND = 0xffffe1;
// The task is polled once per second, so the result can appear up to about a second after the task
// ends.
constexpr u32 TIMER_MS = 1000;

enum : u32 {
    T_TITLE_ONE = 416,
    T_TITLE_MANY = 417,
    T_ASK_ONE = 418,
    T_ASK_MANY = 419,
    T_LOST_ONE = 420,
    T_LOST_MANY = 421,
    T_SURE_ONE = 422,
    T_SURE_MANY = 423,
    T_DRIVE = 424,
    T_VOLUME = 426,
    T_LIST = 427,
    T_START = 428,
    T_CANCEL = 429,
    T_NONE_TITLE = 430,
    T_NONE_TEXT = 431,
    T_NONE_OK = 432,
    T_WINDOW = 451,
    T_RUNNING = 452,
    T_DONE_ONE = 453,
    T_FAILED_ONE = 454,
    T_UNCHANGED = 455,
    T_ALL_DONE = 456,
    T_ALL_FAILED = 457,
    T_SOME_FAILED = 458,
    T_FAILED_ONES = 459,
    T_ENTRIES = 460,
    T_CLOSE = 461,
};

Ref<String> str(const std::string& s) { return String::create(s); }

// Hosted, the entries are volumes and the drive letter is enough, so the partition numbers are
// ignored.
Ref<String> entryList(const std::vector<u32>& drives, const std::vector<u32>& partitions) {
    return isHostedOnWindows() ? driveLetterList(drives) : partitionPairList(drives, partitions);
}

Ref<Dialog>& windowSlot = *new Ref<Dialog>();
Ref<Frame>& frameSlot = *new Ref<Frame>();
Ref<FormatDialog>& contentSlot = *new Ref<FormatDialog>();

Ref<StdDialog>& confirmSlot = *new Ref<StdDialog>();
Ref<FormatListener>& listenerSlot = *new Ref<FormatListener>();

// Hides the confirmation on every answer, but only button 1 starts the format. Cancel and the
// close box leave the drives untouched.
class ConfirmHandler : public EventHdlr {
public:
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<DialogEv> d = DialogEv::cast(ev);
        if (!d) return;
        if (confirmSlot) confirmSlot->hide();
        if (d->id() == 1 && listenerSlot) listenerSlot->startFormat();
    }
};
Ref<ConfirmHandler>& confirmHandler = *new Ref<ConfirmHandler>(new ConfirmHandler());

// The result is longer than the notice: the window grows to show it.
void fitWindow() {
    if (frameSlot) frameSlot->fitContent();
}

}  // namespace

// Builds the question and names what would be lost. Several entries, or none, get the plural texts
// and one list; a single entry is described in detail. partitions runs parallel to drives.
std::vector<MessageDialog::Line> formatConfirmLines(const std::vector<u32>& drives,
                                                    const std::vector<u32>& partitions) {
    size_t n = drives.size();
    bool one = n == 1;
    std::vector<MessageDialog::Line> lines = {textLine(one ? T_ASK_ONE : T_ASK_MANY, true),
                                              textLine(one ? T_LOST_ONE : T_LOST_MANY, true),
                                              {str(""), false},
                                              textLine(one ? T_SURE_ONE : T_SURE_MANY)};
    auto line = [&lines](u32 id, const Ref<String>& value) {
        lines.push_back({textWith(id, value ? value->str() : ""), false});
    };
    if (!one) {
        line(T_LIST, entryList(drives, partitions));
        return lines;
    }
    Ref<Disk> drive = DplHW::driveAt(drives[0]);
    // The question still stands if the drive can't be found; only its description is missing.
    if (!drive) return lines;
    // Hosted, the entry is a volume: the physical disk is named if there is one, with its own
    // index rather than the volume's. Otherwise the entry is the disk itself and the partition
    // number picks the volume.
    if (isHostedOnWindows()) {
        if (Ref<Disk> phys = drive->w32GetPhysicalDisk())
            line(T_DRIVE, describeDriveCaption(phys, DplHW::indexOfDrive(phys)));
        line(T_VOLUME, describeVolume(drive));
    } else {
        line(T_DRIVE, describeDriveCaption(drive, drives[0]));
        u32 number = partitions.empty() ? NONE : partitions[0];
        if (Ref<Partition> p = number != NONE ? drive->getPartition(number) : nullptr)
            line(T_VOLUME, describePartitionCaption(p, number));
    }
    return lines;
}

Ref<StdDialog> showFormatConfirmDialog(const Ref<Frame>& parent, const Ref<FormatListener>& listener,
                                       const std::vector<u32>& drives, const std::vector<u32>& partitions) {
    if (confirmSlot) confirmSlot->hide();
    Ref<StdDialog> d = StdDialog::create(parent, uiText(drives.size() == 1 ? T_TITLE_ONE : T_TITLE_MANY),
                                         StdDialog::MODAL | StdDialog::CLOSE_BOX);
    d->set(StdDialog::QUESTION);
    const UiResources& res = uiResources();
    for (const MessageDialog::Line& l : formatConfirmLines(drives, partitions))
        d->addText(l.text, l.bold ? res.boldFont : res.normalFont, l.colour);
    d->addButton(uiText(T_START));
    d->addButton(uiText(T_CANCEL));
    d->eventNode()->add(confirmHandler);
    // Both slots are set before show(), since the handler takes the dialog to hide and the
    // listener to call from them.
    confirmSlot = d;
    listenerSlot = listener;
    d->show();
    return d;
}

Ref<MessageDialog> showNoFormatDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::Setup setup;
    setup.title = T_NONE_TITLE;
    setup.icon = StdDialog::INFORMATION;
    setup.lines = {textLine(T_NONE_TEXT, true)};
    setup.buttons = {T_NONE_OK};
    return MessageDialog::open(parent, setup);
}

// Builds the waiting view with a notice and a disabled close button, and starts polling. The task
// is not started here.
FormatDialog::FormatDialog(const Ref<FormatTask>& t, const Ref<FormatListener>& l) : task(t), listener(l) {
    // The handlers registered below take references to this object before any caller holds one.
    // The lock prevents their release from deleting it half built.
    lockRef();
    outer = Container::create(1, BACKGROUND);
    inner = Container::create(1, BACKGROUND);
    for (const Ref<Container>& c : {outer, inner}) {
        Ref<Comp> k = c->comp();
        k->setInsets(10, 10, 10, 10);
        k->setGaps(5, 5);
        k->setLayout(VLayout::create());
        k->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_VCENTRE);
    }
    timer = WinTimer::create(TIMER_MS);
    timer->eventNode()->add(Ref<EventHdlr>(this));
    timer->start();
    close = StdDialog::create(uiText(T_CLOSE));
    // The window can't be closed with this button while the task runs; showResult() enables it.
    close->comp()->setEnabled(false);
    close->clickNode()->add(Ref<EventHdlr>(this));
    Ref<Label> running = Label::create(uiText(T_RUNNING));
    if (uiResources().boldFont) running->setFont(uiResources().boldFont);
    running->setColor(0);
    lines.push_back(Ref<Object>(running.get()));
    inner->comp()->add(running);
    outer->comp()->add(inner);
    Ref<Filler> filler = Filler::create(0, Dim(200, 1));
    lines.push_back(Ref<Object>(filler.get()));
    outer->comp()->add(filler);
    outer->comp()->add(close);
    unlockRef();
}

FormatDialog::~FormatDialog() {
    if (timer) timer->stop();
}

// Runs once, when the task is done: stops the timer, sorts the entries into good and bad, and
// replaces the notice with one to four lines.
void FormatDialog::showResult() {
    timer->stop();
    const UiResources& res = uiResources();
    Ref<Label> labels[4];
    for (u32 i = 0; i < 4; ++i) {
        labels[i] = Label::create(str(""));
        if (Ref<WinFont> f = i == 0 ? res.boldFont : res.normalFont) labels[i]->setFont(f);
    }
    inner->comp()->removeAll();
    lines.clear();
    std::vector<u32> drives = task->drives(), parts = task->partitions();
    std::vector<u32> goodDrives, goodParts, badDrives, badParts;
    for (u32 i = 0; i < task->count(); ++i) {
        (task->succeeded(i) ? goodDrives : badDrives).push_back(drives[i]);
        (task->succeeded(i) ? goodParts : badParts).push_back(parts[i]);
    }
    u32 shown = 0;
    // Fills a line and raises the number of lines to add. Lines must be filled from 0 without
    // gaps: one successful entry uses 1 line, a mixed result uses all 4.
    auto set = [&](u32 index, const Ref<String>& text) {
        labels[index]->setText(text);
        shown = std::max(shown, index + 1);
    };
    auto listed = [](const std::vector<u32>& d, const std::vector<u32>& p) {
        return textWith(T_ENTRIES, entryList(d, p)->str());
    };
    if (task->count() == 1) {
        if (task->succeeded(0)) {
            set(0, uiText(T_DONE_ONE));
        } else {
            set(0, uiText(T_FAILED_ONE));
            set(1, uiText(T_UNCHANGED));
        }
    } else if (badDrives.empty()) {
        set(0, uiText(T_ALL_DONE));
        set(1, listed(drives, parts));
    } else if (goodDrives.empty()) {
        set(0, uiText(T_ALL_FAILED));
        set(1, listed(drives, parts));
        set(2, uiText(T_UNCHANGED));
    } else {
        set(0, uiText(T_SOME_FAILED));
        set(1, listed(goodDrives, goodParts));
        set(2, uiText(T_FAILED_ONES));
        // The line that introduces the failed entries is a second headline, so it is bold like the
        // first.
        if (res.boldFont) labels[2]->setFont(res.boldFont);
        set(3, listed(badDrives, badParts));
    }
    for (u32 i = 0; i < shown; ++i) {
        inner->comp()->add(labels[i]);
        lines.push_back(Ref<Object>(labels[i].get()));
    }
    // Only formatted drives are read again: a failed one stays as it was.
    for (u32 d : goodDrives) DplHW::reloadDrive(d);
    close->comp()->setEnabled(true);
    fitWindow();
    // The listener is told last, when the drives have been read again and the window already shows
    // the result.
    if (Ref<FormatListener> l = listener.get()) l->formatDone();
}

void FormatDialog::event(const Ref<EventNode>&, const Ref<Event>& ev) {
    if (WinTimerEv::cast(ev)) {
        // A tick may still arrive after the timer was stopped. Checking isRunning() keeps it from
        // building the result and notifying the listener a second time.
        if (task->isDone() && timer->isRunning()) showResult();
        return;
    }
    if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
        // The window is only hidden, so open() can use it again.
        if (b->id() == 2 && windowSlot) windowSlot->hide();
    }
}

// Creates the window on the first call and reuses it later with its old content removed. Each call
// makes a new FormatDialog, which polls the given task.
void FormatDialog::open(const Ref<Frame>& parent, const Ref<FormatTask>& task, const Ref<FormatListener>& listener) {
    bool created = !windowSlot;
    if (created) {
        windowSlot = Dialog::create(parent, uiText(T_WINDOW), Dialog::MODAL);
        frameSlot = windowSlot->frame();
        frameSlot->content()->setLayout(VLayout::create());
    } else {
        frameSlot->content()->removeAll();
    }
    // A window that is still visible keeps its place; a new or hidden one is put at the fixed
    // position and fitted to its content.
    bool place = created || !frameSlot->isVisible();
    contentSlot = Ref<FormatDialog>(new FormatDialog(task, listener));
    frameSlot->content()->add(contentSlot);
    if (place) {
        frameSlot->setPosition(200, 230);
        fitWindow();
    }
    windowSlot->show();
    frameSlot->layoutPass();
}

Ref<Frame> FormatDialog::window() { return frameSlot; }
