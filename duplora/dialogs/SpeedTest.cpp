#include "duplora/i18n/TextIds.h"
#include "SpeedTest.h"
#include "widgets/Spacer.h"
#include "widgets/Container.h"
#include <algorithm>
#include <atomic>
#include "SpeedBar.h"
#include "SpeedMeasure.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "widgets/compound/StdDialog.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/system/Thd.h"
#include "windowsys/windowsvc/App.h"
#include "widgets/Dialog.h"
#include "widgets/WidgetEvents.h"

namespace {
constexpr u32 BACKGROUND = 0xFFFFE1, ERROR_COLOUR = 0x800000, RATE_WIDTH = 220;
// The bar grows with the rate's binary logarithm: rates from a floppy's to
// a fast disk's all show; 1 GiB/s (2^20 KB/s) and more fill it.
constexpr u32 BAR_WIDTH = 220, BAR_FULL_LOG = 20;

// Kept to the process end, as the window system keeps its frames.
Ref<Dialog>& speedTestDialog = *new Ref<Dialog>();
Ref<Frame>& speedTestFrame = *new Ref<Frame>();
std::atomic<bool> measuring{false};
std::atomic<u32> started{0};

Ref<Label> textLabel(const Ref<String>& text, bool bold, u32 colour) {
    Ref<Label> l = Label::create(text);
    l->setColor(colour);
    if (Ref<WinFont> f = bold ? uiResources().boldFont : uiResources().normalFont) l->setFont(f);
    return l;
}

u32 barLength(u32 rate) {
    u32 log = 0;
    while (log < BAR_FULL_LOG && (rate >> log) > 1) ++log;
    return std::max(2u, BAR_WIDTH * log / BAR_FULL_LOG);
}

Ref<Label> rateLabel(const Ref<String>& prefix, const std::string& number, u32 width) {
    Ref<WinFont> bold = uiResources().boldFont;
    Ref<String> text = String::create(number);
    if (bold) {
        u32 used = bold->width(prefix);
        text = padToWidth(text, bold, width > used ? width - used : 0, true);
    }
    return textLabel(prefix->concat(text), true, 0x000000);
}

// The content of the window in one of its forms. Key 1 (Esc) or its button
// hides the window; a running measurement goes on and shows its result.
class SpeedTestPanel : public ContainerInt, public EventHdlr {
public:
    SpeedTestPanel(const Ref<Disk>& d, const Ref<String>& caption) : drive(d) {
        lockRef();
        container = Container::create(1, BACKGROUND);
        Ref<Comp> c = container->comp();
        c->setLayout(VLayout::create());
        c->setInsets(10, 10, 10, 10);
        c->setGaps(5, 5);
        add(textLabel(caption, true, 0x000000));
        add(Spacer::create(Dim(5, 5)));
        unlockRef();
    }
    Ref<Comp> comp() override { return container->comp(); }

    void measuringForm() {
        add(textLabel(uiText(Txt::SpeedMeasuring), true, 0x000000));
        Ref<Container> row = Container::create(0);
        row->comp()->setLayout(HLayout::create());
        row->comp()->setGaps(20, 10);
        add(row);
        listenToWindow();
    }
    void nothingMeasuredForm() {
        for (u32 id : {Txt::SpeedNothingRead, Txt::SpeedNothingWhy, Txt::SpeedNothingWhen})
            add(textLabel(uiText(id), false, ERROR_COLOUR));
        add(Spacer::create(Dim(5, 5)));
        closeRow();
    }
    // One drive in KB/s, several together in MB/s.
    void resultForm(u32 rate, bool shortRead, bool multi) {
        Ref<Container> row = Container::create(0);
        row->comp()->setLayout(HLayout::create());
        row->comp()->setGaps(10, 0);
        row->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        Ref<Label> label = multi ? rateLabelMB(uiText(Txt::SpeedRate), rate, RATE_WIDTH)
                                 : rateLabelKB(uiText(Txt::SpeedRate), rate, RATE_WIDTH);
        keep(label);
        row->comp()->add(label);
        add(row);
        add(SpeedBar::create(barLength(rate), 8, 0x008000, 0x01FF01, 0x004000));
        if (shortRead) add(textLabel(uiText(Txt::SpeedShortReads), false, ERROR_COLOUR));
        add(Spacer::create(Dim(5, 5)));
        closeRow();
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<KeyEv> key = KeyEv::cast(ev);
        bool escape = key && key->id() == KeyEv::PRESSED && key->code() == Key::ESC;
        Ref<ButtonEv> button = ButtonEv::cast(ev);
        if (!escape && !(button && button->id() == 2)) return;
        Ref<SpeedTestPanel> self(this);
        if (speedTestDialog) speedTestDialog->hide();
        if (speedTestFrame) speedTestFrame->content()->removeAll();
    }

private:
    void add(const Ref<ContainerInt>& part) {
        keep(part);
        container->comp()->add(part);
    }
    void keep(const Ref<ContainerInt>& part) { parts.push_back(part); }
    void closeRow() {
        Ref<Comp> row = Comp::create();
        row->setLayout(HLayout::create());
        row->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_VCENTRE);
        row->setFill(false, false);
        row->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
        Ref<TextButton> close = StdDialog::create(uiText(Txt::SpeedClose));
        close->eventNode()->add(Ref<EventHdlr>(this));
        keep(close);
        row->add(close);
        container->comp()->add(row);
        rows.push_back(row);
        listenToWindow();
    }
    void listenToWindow() {
        if (speedTestFrame) speedTestFrame->content()->eventNode()->add(Ref<EventHdlr>(this));
    }
    Ref<Container> container;
    Ref<Disk> drive;
    std::vector<Ref<ContainerInt>> parts;
    std::vector<Ref<Comp>> rows;
};

Ref<SpeedTestPanel>& shownPanel = *new Ref<SpeedTestPanel>();

// A window shown anew goes to its place; a shown one stays where the user put it.
void showPanel(const Ref<SpeedTestPanel>& panel, bool place) {
    speedTestFrame->content()->removeAll();
    shownPanel = panel;
    speedTestFrame->content()->add(panel);
    speedTestFrame->layoutPass();
    if (place) speedTestFrame->setPosition(200, 30);
    // The window fits each content, the notice with the whole caption as the result.
    speedTestFrame->fitContent();
    speedTestDialog->show();
    speedTestFrame->layoutPass();
}

// The measuring thread: reads, then puts the result into the window.
class SpeedTestRun : public Exec {
public:
    SpeedTestRun(std::vector<Ref<Disk>> d, const Ref<String>& c, bool several)
        : drives(std::move(d)), caption(c), multi(several) {}
    bool run() override {
        bool shortRead = false;
        bool readable = true;
        for (const Ref<Disk>& d : drives) readable = readable && speedTestReadable(d);
        u32 rate = 0;
        if (readable) rate = multi ? measureDrivesSpeed(drives, &shortRead) : measureDriveSpeed(drives[0], &shortRead);
        Ref<App> app = App::getApp();
        app->lock();
        Ref<SpeedTestPanel> panel(new SpeedTestPanel(drives[0], caption));
        // A drive that cannot be read as a device, or one drive that gave
        // nothing, has no rate to show.
        if (!readable || (!multi && rate == 0)) panel->nothingMeasuredForm();
        else panel->resultForm(rate, shortRead, multi);
        showPanel(panel, !speedTestFrame->isVisible());
        measuring.store(false);
        app->unlock();
        return true;
    }

private:
    std::vector<Ref<Disk>> drives;
    Ref<String> caption;
    bool multi;
};

bool open(const Ref<Frame>& parent, std::vector<Ref<Disk>> drives, const Ref<String>& caption, bool multi) {
    if (drives.empty() || !drives[0]) return false;
    // The window belongs to its parent: a new parent (the test pages' frames
    // come and go; the program's main frame stays) gets a window of its own.
    bool created = !speedTestFrame || speedTestFrame->parent() != parent;
    if (created) {
        if (speedTestDialog) speedTestDialog->hide();
        speedTestDialog = Dialog::create(parent, String::create("SpeedTest"), 1);
        speedTestFrame = speedTestDialog->frame();
        speedTestFrame->content()->setLayout(VLayout::create());
    }
    bool place = created || !speedTestFrame->isVisible();
    // One test at a time: two would share the drives and halve each other's rate.
    if (measuring.exchange(true)) {
        if (place) speedTestDialog->show();
        return false;
    }
    Ref<SpeedTestPanel> panel(new SpeedTestPanel(drives[0], caption));
    panel->measuringForm();
    showPanel(panel, place);
    Ref<Thd> thread = Thd::create(Ref<Exec>(new SpeedTestRun(std::move(drives), caption, multi)), 0);
    if (!thread || !thread->start()) {
        measuring.store(false);
        return false;
    }
    started.fetch_add(1);
    return true;
}
}  // namespace

bool openSpeedTest(const Ref<Frame>& parent, const Ref<Disk>& drive, const Ref<String>& caption) {
    return open(parent, {drive}, caption, false);
}

bool openSpeedTestMulti(const Ref<Frame>& parent, std::vector<Ref<Disk>> drives, const Ref<String>& caption) {
    for (const Ref<Disk>& d : drives)
        if (!d) return false;
    return open(parent, std::move(drives), caption, true);
}

bool speedTestRunning() { return measuring.load(); }
u32 speedTestsStarted() { return started.load(); }
Ref<Frame> speedTestWindow() { return speedTestFrame; }

Ref<Label> rateLabelKB(const Ref<String>& prefix, u32 rate, u32 width) {
    return rateLabel(prefix, " " + formatGrouped(rate)->str() + " KB/s", width);
}

Ref<Label> rateLabelOver(const Ref<String>& prefix, u32 rate, u32 width) {
    return rateLabel(prefix, " > " + formatGrouped(rate)->str() + " KB/s", width);
}

Ref<Label> rateLabelMB(const Ref<String>& prefix, u32 rate, u32 width) {
    return rateLabel(prefix, " " + formatGrouped((u64(rate) + 512) / 1024)->str() + " MB/s", width);
}
